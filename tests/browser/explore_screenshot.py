#!/usr/bin/python3
"""A screenshot of viewer-explore's page, as the README shows it: the line
viewer on a video, A pinned at a vote threshold against B with a lower one,
the plots filled.

    PYTHONPATH=build/python /usr/bin/python3 tests/browser/explore_screenshot.py VIDEO PICTURE.png [STEP]
"""

import sys
import tempfile
import time

from selenium.webdriver.common.by import By

from chromium import headless_chromium
from explorer import Explorer, open_explorer, shown, wait_for

# A's vote threshold and B's: few lines of a road video differ, and show.
PINNED_VOTES = 170
LOWER_VOTES = 150
SETTLE_SECONDS = 0.5


def main():
    video, picture = sys.argv[1], sys.argv[2]
    step = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    driver = headless_chromium("1400,1250", "--hide-scrollbars")
    with tempfile.TemporaryDirectory() as out:
        explorer = Explorer("sudrik", video, out)
        try:
            open_explorer(driver, explorer, f"#step={step}&vote_threshold={PINNED_VOTES}")
            driver.find_element(By.ID, "pin").click()
            driver.execute_script("""const box = document.querySelector('.setting[data-setting="vote_threshold"] input[type=number]');
                box.value = arguments[0]; box.dispatchEvent(new Event('change'));""", LOWER_VOTES)
            assert shown(driver, step, {"vote_threshold": LOWER_VOTES}, pinned={"vote_threshold": PINNED_VOTES}), \
                "B never showed"
            wait_for(driver, "return window.explorePage.plots && window.explorePage.plots.finished", timeout=120)
            time.sleep(SETTLE_SECONDS)
            driver.save_screenshot(picture)
        finally:
            explorer.stop()
            driver.quit()


if __name__ == "__main__":
    main()
