#!/usr/bin/python3
"""A screenshot of an export folder's page, as the README shows it.

    /usr/bin/python3 tests/browser/screenshot.py OUTDIR PICTURE.png [STEP]
"""

import sys
import time
from pathlib import Path

from chromium import headless_chromium


def main():
    folder, picture = Path(sys.argv[1]), sys.argv[2]
    step = sys.argv[3] if len(sys.argv) > 3 else "1"
    driver = headless_chromium("1400,1050", "--hide-scrollbars")
    try:
        driver.get(f"{(folder / 'index.html').resolve().as_uri()}#step={step}")
        for _ in range(200):
            if driver.execute_script("return window.viewerPage && window.viewerPage.firstPicturesMs !== null"):
                break
            time.sleep(0.05)
        time.sleep(0.5)
        driver.save_screenshot(picture)
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
