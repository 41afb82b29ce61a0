"""Debian's Chromium, headless, driven through chromium-driver by Selenium:
the one way the suites, the screenshots and the benchmarks open it."""

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def headless_chromium(window, *arguments, browser_log=False):
    """A driver of a headless Chromium with a window of window ("W,H"), its
    further command-line arguments, and, with browser_log, the page's console
    kept for get_log("browser")."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", f"--window-size={window}", *arguments):
        options.add_argument(argument)
    if browser_log:
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
