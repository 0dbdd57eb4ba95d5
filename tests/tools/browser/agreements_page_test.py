#!/usr/bin/env python3
"""The agreements page of kel-host, driven in a real headless Chromium.

Each test starts its own kel-host (the real plug-in, texts of its own, a fresh
state directory, a free port) and drives the page as a person would. A PNG
screenshot of every state lands in --screenshots.

    agreements_page_test.py --host PATH --plugin PATH --screenshots DIR [unittest args]

Chromium and its driver are found on PATH (chromium, chromedriver) unless
KEL_CHROMIUM or KEL_CHROMEDRIVER name them.
"""

import argparse
import http.client
import http.server
import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError as error:  # pragma: no cover - a machine without the package
    sys.exit(f"agreements_page_test: {error}; install python3-selenium (scripts/install-deps)")

SETTINGS = {}
WAIT_SECONDS = 15

# Texts of the test: a EULA far longer than its box, Terms of Use that fit at
# once, and a second region whose texts differ.
LONG_EULA = "TEST EULA\n\n" + "\n".join(
    f"{n}. Clause {n} of the test licence: read it to the end." for n in range(1, 161)) + "\nEND OF EULA\n"
SHORT_TOU = "TEST TERMS OF USE\n\nBe kind.\nEND OF TERMS\n"
GERMAN_EULA = "TEST-LIZENZVERTRAG\n\n" + "\n".join(
    f"{n}. Klausel {n}." for n in range(1, 121)) + "\nENDE DES LIZENZVERTRAGS\n"
GERMAN_TOU = "TEST-NUTZUNGSBEDINGUNGEN\n\nSeien Sie freundlich.\nENDE\n"


def find_program(setting, names):
    value = os.environ.get(setting)
    if value:
        return value
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    raise RuntimeError(f"none of {', '.join(names)} is on PATH; install chromium and "
                       f"chromium-driver (scripts/install-deps) or set {setting}")


def write_assets(root, files):
    for relative, text in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)


class Host:
    """One kel-host process with its own state directory."""

    def __init__(self, assets, state, port=0, plugins=None):
        self.assets = assets
        self.state = state
        self.port = port
        self.plugins = plugins if plugins is not None else [SETTINGS["plugin"]]
        self.process = None
        self.origin = None
        self.page_url = None
        self.token = None
        self.log_path = os.path.join(state, "host-stderr.log")

    def start(self):
        err = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            [SETTINGS["host"], "run", *[arg for plugin in self.plugins
                                        for arg in ("--plugin", plugin)],
             "--assets", self.assets, "--state-dir", self.state,
             "--listen", f"127.0.0.1:{self.port}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err, text=True)
        err.close()
        lines = queue.Queue()

        def read():
            for line in self.process.stdout:
                lines.put(line)
            lines.put(None)

        threading.Thread(target=read, daemon=True).start()
        deadline = time.monotonic() + 30
        opened = None
        while self.origin is None:
            try:
                line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                raise AssertionError(f"kel-host did not start:\n{self.log()}")
            if m := re.search(r"open (http://\S+)", line):
                opened = m.group(1)
            if m := re.search(r"listening on (http://\S+)", line):
                self.origin = m.group(1)
        self.port = urllib.parse.urlsplit(self.origin).port
        self.page_url = opened or self.origin + "/"
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.page_url).query)
        self.token = query.get("token", [None])[0]
        return self

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def call(self, method, path, body=None):
        """A second client, as a script would be: the token in a header."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        headers = {}
        if self.token:
            headers["Authorization"] = f"Bearer {self.token}"
        if body is not None:
            headers["Content-Type"] = "application/json"
            body = json.dumps(body)
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        text = response.read().decode("utf-8")
        connection.close()
        return response.status, (json.loads(text) if text else None)

    def pending(self):
        status, value = self.call("GET", "/kel-license-agreement/v1/agreements")
        assert status == 200, (status, value)
        return value

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def wait(self, timeout=20):
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        return self.process.returncode


class OtherOrigin:
    """A page of another origin (another port of 127.0.0.1) that tries to accept
    and to quit through fetch and through forms."""

    def __init__(self, target):
        page = f"""<!doctype html><html><head><title>other origin</title></head><body>
<h1>Another site</h1>
<iframe name="sink1"></iframe><iframe name="sink2"></iframe><iframe name="sink3"></iframe>
<form id="accept" method="POST" target="sink1" enctype="text/plain"
      action="{target}/kel-license-agreement/v1/agreements/1/accept"><input name="a" value="b"></form>
<form id="decline" method="POST" target="sink2"
      action="{target}/kel-license-agreement/v1/agreements/2/decline"><input name="a" value="b"></form>
<form id="quit" method="POST" target="sink3" enctype="multipart/form-data"
      action="{target}/process-control/v1/process/quit"><input name="a" value="b"></form>
<p id="result">running</p>
<script>
const target = {json.dumps(target)};
const tries = [];
async function attempt(label, path, init) {{
  try {{
    const response = await fetch(target + path, Object.assign({{method: "POST", credentials: "include"}}, init));
    tries.push(label + ":" + response.type + ":" + response.status);
  }} catch (e) {{
    tries.push(label + ":refused");
  }}
}}
(async () => {{
  for (const id of ["1", "2", "3"]) {{
    await attempt("no-cors accept " + id, "/kel-license-agreement/v1/agreements/" + id + "/accept", {{mode: "no-cors"}});
  }}
  await attempt("cors accept", "/kel-license-agreement/v1/agreements/1/accept",
                {{headers: {{"Content-Type": "application/json"}}, body: "{{}}"}});
  await attempt("text accept", "/kel-license-agreement/v1/agreements/1/accept",
                {{mode: "no-cors", headers: {{"Content-Type": "text/plain"}}, body: "x"}});
  await attempt("no-cors decline", "/kel-license-agreement/v1/agreements/2/decline", {{mode: "no-cors"}});
  await attempt("no-cors quit", "/process-control/v1/process/quit", {{mode: "no-cors"}});
  for (const id of ["accept", "decline", "quit"]) document.getElementById(id).submit();
  document.getElementById("result").textContent = "done: " + tries.join(", ");
}})();
</script></body></html>""".encode("utf-8")

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class PageTest(unittest.TestCase):
    driver = None

    @classmethod
    def setUpClass(cls):
        cls.profile = tempfile.TemporaryDirectory(prefix="kel-page-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = find_program("KEL_CHROMIUM", ["chromium", "chromium-browser"])
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", f"--user-data-dir={cls.profile.name}",
                     "--window-size=1200,900", "--lang=en-GB"]:
            options.add_argument(flag)
        # Chromium's sandbox refuses to run as root; for any other user it stays on.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        service = Service(find_program("KEL_CHROMEDRIVER", ["chromedriver"]))
        cls.driver = webdriver.Chrome(service=service, options=options)
        cls.driver.set_page_load_timeout(30)

    @classmethod
    def tearDownClass(cls):
        if cls.driver is not None:
            cls.driver.quit()
        cls.profile.cleanup()

    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="kel-page-test-")
        self.assets = os.path.join(self.work.name, "assets")
        self.state = os.path.join(self.work.name, "state")
        os.makedirs(self.state, mode=0o700)
        write_assets(self.assets, {
            "eula.txt": LONG_EULA,
            "tou.txt": SHORT_TOU,
            "EUW/de_DE/eula.txt": GERMAN_EULA,
            "EUW/de_DE/tou.txt": GERMAN_TOU,
        })
        self.hosts = []
        self.driver.set_window_size(1200, 900)
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

    def tearDown(self):
        result = self._outcome.result
        failed = any(test is self for test, _ in result.errors + result.failures)
        for host in self.hosts:
            host.stop()
            if failed:
                sys.stderr.write(f"--- kel-host log ---\n{host.log()}\n")
        try:
            self.driver.get("about:blank")
        except Exception:  # the next test starts from a blank page either way
            pass
        self.work.cleanup()

    # ---- helpers ----

    def start_host(self, port=0, plugins=None, assets=None):
        host = Host(assets or self.assets, self.state, port, plugins).start()
        self.hosts.append(host)
        return host

    def open_page(self, host):
        self.driver.get(host.page_url)
        self.wait_for(lambda d: self.visible("pending-view") or self.visible("accepted-view"),
                      "the page shows the agreements")

    def wait_for(self, condition, what, seconds=WAIT_SECONDS):
        try:
            return WebDriverWait(self.driver, seconds, poll_frequency=0.05).until(
                lambda d: condition(d))
        except TimeoutException:
            self.shot("timeout-" + self.id().rsplit(".", 1)[-1])
            raise AssertionError(f"timed out waiting until {what}; status: "
                                 f"{self.text('status')!r}, error: {self.text('error-text')!r}")

    def el(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def visible(self, element_id):
        return self.el(element_id).is_displayed()

    def text(self, element_id):
        return self.driver.execute_script(
            "const e = document.getElementById(arguments[0]); return e ? e.textContent : null;",
            element_id)

    def heading(self):
        return self.text("agreement-heading")

    def shot(self, name):
        path = os.path.join(SETTINGS["screenshots"], name + ".png")
        self.driver.save_screenshot(path)
        return path

    def scroll_text_to_end(self):
        self.driver.execute_script(
            "const b = document.getElementById('agreement-text'); b.scrollTop = b.scrollHeight;")

    def wait_for_heading(self, heading):
        self.wait_for(lambda d: self.visible("pending-view") and self.heading() == heading,
                      f"the heading is {heading!r}")

    def wait_for_all_accepted(self):
        self.wait_for(lambda d: self.visible("accepted-view"), "all agreements are accepted")

    def accepted_items(self):
        return [item.text.split("\n")[0] for item in
                self.driver.find_elements(By.CSS_SELECTOR, "#accepted-list summary")]

    # ---- the flows ----

    def test_fresh_state_accept_both_then_restart(self):
        host = self.start_host()
        self.open_page(host)
        self.assertEqual(self.heading(), "End User Licence Agreement")
        self.assertEqual(self.text("progress"), "Agreement 1 of 2")
        self.assertEqual(self.text("agreement-text"), LONG_EULA, "the text as fetched")
        box = self.el("agreement-text")
        self.assertEqual(box.value_of_css_property("white-space"), "pre-wrap")
        self.assertGreater(self.driver.execute_script("return arguments[0].scrollHeight", box),
                           box.size["height"], "the long text does not fit its box")
        self.assertFalse(self.el("accept").is_enabled(), "Accept before the text was read")
        self.assertNotIn("token=", self.driver.current_url, "the token left the address bar")
        self.shot("pending")

        # Half way is not the end.
        self.driver.execute_script(
            "const b = document.getElementById('agreement-text'); b.scrollTop = b.scrollHeight / 2;")
        time.sleep(0.2)
        self.assertFalse(self.el("accept").is_enabled())
        self.scroll_text_to_end()
        self.wait_for(lambda d: self.el("accept").is_enabled(), "Accept is enabled at the end")
        self.el("accept").click()

        # The Terms of Use fit their box: Accept at once.
        self.wait_for_heading("Terms of Use")
        self.assertEqual(self.text("progress"), "Agreement 2 of 2")
        self.assertEqual(self.text("agreement-text"), SHORT_TOU)
        self.wait_for(lambda d: self.el("accept").is_enabled(), "Accept is enabled for a short text")
        self.assertEqual([a["licenseType"] for a in host.pending()], ["TermsOfUse"])
        self.el("accept").click()

        self.wait_for_all_accepted()
        self.assertEqual(self.accepted_items(),
                         ["End User Licence Agreement Accepted", "Terms of Use Accepted"])
        self.assertEqual(host.pending(), [])
        self.wait_for(lambda d: "accepted" in self.text("status"), "the change is announced")
        self.shot("all-accepted")

        # The host goes away while the page is open.
        self.assertEqual(host.stop(), 0)
        self.wait_for(lambda d: self.visible("notice-view") and
                      self.text("notice-heading") == "The host has stopped",
                      "the page says the host stopped")
        self.shot("host-stopped")

        # Back on the same port with a new token: the page notices, and the new
        # address shows nothing pending.
        again = self.start_host(port=host.port)
        self.wait_for(lambda d: "running again" in self.text("notice-detail"),
                      "the page notices the host is back", seconds=WAIT_SECONDS + 5)
        self.assertEqual(self.text("notice-heading"), "kel-host is running again",
                         "the heading no longer says the host has stopped")
        self.open_page(again)
        self.wait_for_all_accepted()
        self.assertEqual(len(self.accepted_items()), 2)
        self.assertEqual(again.pending(), [])

    def test_an_accept_elsewhere_shows_without_a_reload(self):
        host = self.start_host()
        self.open_page(host)
        self.assertEqual(self.heading(), "End User Licence Agreement")
        self.driver.execute_script("window.keptAcrossUpdates = 'yes';")

        first = host.pending()[0]
        self.assertEqual(host.call("POST", f"/kel-license-agreement/v1/agreements/{first['id']}/accept"),
                         (204, None))
        self.wait_for_heading("Terms of Use")
        self.wait_for(lambda d: "Terms of Use" in self.text("status"), "the change is announced")
        second = host.pending()[0]
        self.assertEqual(host.call("POST", f"/kel-license-agreement/v1/agreements/{second['id']}/accept"),
                         (204, None))
        self.wait_for_all_accepted()
        self.assertEqual(self.driver.execute_script("return window.keptAcrossUpdates;"), "yes",
                         "the page was reloaded")

    def test_a_failed_accept_is_shown_with_its_message(self):
        host = self.start_host()
        shown = host.pending()[0]
        self.open_page(host)
        # Someone else accepts while the page does not hear of it: its event
        # stream is blocked, so it still offers the agreement that is gone.
        self.driver.execute_cdp_cmd("Network.enable", {})
        self.driver.execute_cdp_cmd("Network.setBlockedURLs", {"urls": ["*/host/v1/events*"]})
        try:
            self.driver.refresh()
            self.wait_for(lambda d: self.visible("pending-view") and self.heading() ==
                          "End User Licence Agreement", "the page shows the agreements")
            self.assertEqual(
                host.call("POST", f"/kel-license-agreement/v1/agreements/{shown['id']}/accept"),
                (204, None))
            self.scroll_text_to_end()
            self.wait_for(lambda d: self.el("accept").is_enabled(), "Accept is enabled")
            self.el("accept").click()
            self.wait_for(lambda d: self.visible("error"), "the error is shown")
            self.assertEqual(self.text("error-text"),
                             "Failed to accept the End User Licence Agreement: "
                             f"No license agreement with ID {shown['id']}")
            self.assertEqual(self.el("error").get_attribute("role"), "alert")
            # The page has caught up with the real state meanwhile.
            self.wait_for_heading("Terms of Use")
            self.shot("error")
        finally:
            self.driver.execute_cdp_cmd("Network.setBlockedURLs", {"urls": []})
            self.driver.execute_cdp_cmd("Network.disable", {})

    def test_region_change_through_the_selector(self):
        host = self.start_host()
        self.open_page(host)
        select = Select(self.el("region-select"))
        labels = [option.text for option in select.options]
        self.assertEqual(labels[0], "Default texts - current")
        german = next(label for label in labels if "de_DE" in label)
        self.assertEqual(german, "EUW: German (Germany) (de_DE)")
        self.assertEqual(self.el("region-select").accessible_name, "Region and language")
        select.select_by_visible_text(german)
        self.el("region-apply").click()

        self.wait_for(lambda d: self.text("agreement-text") == GERMAN_EULA, "the German text shows")
        self.assertEqual(self.heading(), "End User Licence Agreement")
        self.wait_for(lambda d: Select(self.el("region-select")).first_selected_option.text ==
                      german + " - current", "the selector shows the new current choice")
        self.assertEqual(host.call("GET", "/host/v1/region-locale"),
                         (200, {"region": "EUW", "locale": "de_DE"}))
        self.assertEqual([a["text"] for a in host.pending()], [GERMAN_EULA, GERMAN_TOU])
        self.shot("region-changed")

    def test_decline_closes_the_host(self):
        host = self.start_host()
        self.open_page(host)
        # Cancelling changes nothing.
        self.el("decline").click()
        self.wait_for(lambda d: self.visible("decline-dialog"), "the confirmation opens")
        self.assertIn("closes the client", self.text("decline-detail"))
        self.assertIn("End User Licence Agreement", self.text("decline-detail"))
        self.shot("decline-confirmation")
        self.el("decline-cancel").click()
        self.wait_for(lambda d: not self.visible("decline-dialog"), "the confirmation closes")
        self.assertTrue(host.alive())
        self.assertEqual(len(host.pending()), 2)

        # A quit that fails (the plug-in answers 500 with its message) is shown,
        # and the page stays as it was. The answer is made up in the page's fetch.
        self.driver.execute_script("""
            const realFetch = window.fetch;
            window.restoreFetch = () => { window.fetch = realFetch; };
            window.fetch = (url, init) => String(url).endsWith("/decline")
              ? Promise.resolve(new Response(
                  '{"httpStatus":500,"message":"Failed to quit: the process service is gone"}',
                  {status: 500, headers: {"Content-Type": "application/json"}}))
              : realFetch(url, init);""")
        self.el("decline").click()
        self.wait_for(lambda d: self.visible("decline-dialog"), "the confirmation opens")
        self.el("decline-confirm").click()
        self.wait_for(lambda d: self.visible("error"), "the failure is shown")
        self.assertEqual(self.text("error-text"), "Could not decline the End User Licence "
                         "Agreement: Failed to quit: the process service is gone")
        self.assertTrue(self.visible("pending-view"))
        self.assertTrue(self.el("decline").is_enabled())
        self.driver.execute_script("window.restoreFetch();")

        self.el("decline").click()
        self.wait_for(lambda d: self.visible("decline-dialog"), "the confirmation opens")
        self.el("decline-confirm").click()
        self.assertEqual(host.wait(), 0, "kel-host ends with status 0")
        self.wait_for(lambda d: self.visible("notice-view") and
                      self.text("notice-heading") == "The host has stopped",
                      "the page says the host stopped")
        self.assertIn("You declined the End User Licence Agreement", self.text("notice-detail"))
        self.assertFalse(self.el("region-select").is_enabled())
        self.shot("declined")

    def test_another_origin_changes_nothing(self):
        host = self.start_host()
        self.open_page(host)  # the browser now holds the host's cookie
        other = OtherOrigin(host.origin)
        try:
            self.driver.get(other.url)
            self.wait_for(lambda d: (d.find_element(By.ID, "result").text or "").startswith("done"),
                          "the other page made its attempts")
            tries = self.driver.find_element(By.ID, "result").text
            # Each form's answer, in its frame, is the host's refusal.
            for frame in ["sink1", "sink2", "sink3"]:
                self.driver.switch_to.frame(frame)
                self.wait_for(lambda d: '"httpStatus":403' in
                              d.find_element(By.TAG_NAME, "body").text, f"{frame} shows a 403")
                self.driver.switch_to.default_content()
            self.shot("other-origin")
        finally:
            other.close()
        self.assertTrue(host.alive(), f"the host quit: {tries}")
        self.assertEqual([a["licenseType"] for a in host.pending()], ["Eula", "TermsOfUse"], tries)
        status, _ = host.call("GET", "/data-store/v1/install-settings/licensesAgreedTo")
        self.assertEqual(status, 204, "nothing was recorded")
        # The cross-origin read is refused by the browser as well as by the host.
        self.assertIn("cors accept:refused", tries)
        # Every request that reached the host was refused there: six fetches and three
        # forms that POST, and the preflight of the one that would read the answer.
        answered = re.findall(r"kel-host: (POST|OPTIONS) (\S+) (\d{3})", host.log())
        self.assertEqual(sorted(set(status for _, _, status in answered)), ["403"], answered)
        self.assertEqual(sum(1 for method, _, _ in answered if method == "POST"), 9, answered)
        # The host's own page still works.
        self.open_page(host)
        self.assertEqual(self.heading(), "End User Licence Agreement")

    def test_keyboard_only(self):
        host = self.start_host()
        self.open_page(host)
        def active():
            return self.driver.execute_script("return document.activeElement.id")

        def press(*keys):
            for key in keys:
                ActionChains(self.driver).send_keys(key).perform()

        # From the top: the selector, its button, then the text (Accept is not yet reachable).
        self.driver.execute_script("document.activeElement.blur()")
        order = []
        for _ in range(6):
            press(Keys.TAB)
            order.append(active())
        self.assertEqual(order, ["tab-agreements", "tab-plugins", "region-select", "region-apply",
                                 "agreement-text", "decline"])
        ActionChains(self.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
        self.assertEqual(active(), "agreement-text")
        outline = self.driver.execute_script(
            "return getComputedStyle(document.activeElement).outlineStyle")
        self.assertNotEqual(outline, "none", "focus is visible")
        self.shot("keyboard-focus")

        press(Keys.END)
        self.wait_for(lambda d: self.el("accept").is_enabled(), "End scrolls to the end")
        press(Keys.TAB)
        self.assertEqual(active(), "accept")
        press(Keys.ENTER)
        self.wait_for_heading("Terms of Use")
        self.wait_for(lambda d: active() == "agreement-heading", "focus moves to the next agreement")
        press(Keys.TAB)
        self.assertEqual(active(), "agreement-text")
        press(Keys.TAB)
        self.assertEqual(active(), "accept")
        press(Keys.ENTER)
        self.wait_for_all_accepted()
        self.wait_for(lambda d: active() == "accepted-heading", "focus moves to the result")
        self.assertEqual(host.pending(), [])

    def test_narrow_and_dark(self):
        host = self.start_host()
        self.driver.set_window_size(320, 700)
        self.open_page(host)
        widths = self.driver.execute_script(
            "return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
        self.assertLessEqual(widths[0], widths[1], "nothing sticks out sideways at 320 px")
        for element_id in ["accept", "decline", "region-select", "agreement-text"]:
            rect = self.el(element_id).rect
            self.assertLessEqual(rect["x"] + rect["width"], widths[1] + 0.5, element_id)
        # Every name in the selector fits it: none is cut ("Default texts - cu").
        cut = self.driver.execute_script("""
            const select = document.getElementById('region-select');
            const style = getComputedStyle(select);
            const context = document.createElement('canvas').getContext('2d');
            context.font = style.font;
            const room = select.clientWidth - parseFloat(style.paddingLeft) -
              parseFloat(style.paddingRight) - 24;  // the arrow
            return [...select.options].map((o) => o.text)
              .filter((text) => context.measureText(text).width > room)
              .map((text) => `${text}: ${Math.ceil(context.measureText(text).width)} px ` +
                             `in ${Math.floor(room)} px`);""")
        self.assertEqual(cut, [], "names cut in the selector at 320 px")
        self.shot("narrow")

        def luminance(prop, element="document.documentElement"):
            colour = self.driver.execute_script(f"return getComputedStyle({element}).{prop}")
            red, green, blue = (int(c) for c in re.findall(r"\d+", colour)[:3])
            return (0.2126 * red + 0.7152 * green + 0.0722 * blue) / 255

        light = (luminance("backgroundColor"), luminance("color"))
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        dark = (luminance("backgroundColor"), luminance("color"))
        self.assertGreater(light[0], 0.8, "light: a light background")
        self.assertLess(light[1], 0.2, "light: dark text")
        self.assertLess(dark[0], 0.2, "dark: a dark background")
        self.assertGreater(dark[1], 0.8, "dark: light text")
        self.driver.set_window_size(1200, 900)
        self.shot("dark")

    def test_a_one_megabyte_text(self):
        big = "".join(f"Line {n:06d} of a long agreement, kept as it is: {'x' * 40}\n"
                      for n in range(1, 17000))
        big += "THE LAST LINE\n"
        self.assertGreater(len(big.encode("utf-8")), 1_000_000)
        write_assets(self.assets, {"eula.txt": big})
        host = self.start_host()
        started = time.monotonic()
        self.open_page(host)
        shown = time.monotonic() - started
        self.assertEqual(self.driver.execute_script(
            "return document.getElementById('agreement-text').textContent.length"), len(big))
        started = time.monotonic()
        self.scroll_text_to_end()
        self.wait_for(lambda d: self.el("accept").is_enabled(), "Accept is enabled at the end")
        scrolled = time.monotonic() - started
        started = time.monotonic()
        self.el("accept").click()
        self.wait_for_heading("Terms of Use")
        accepted = time.monotonic() - started
        # Figures for the report; the page has no timed target here.
        sys.stderr.write(f"\n{len(big) / 1e6:.2f} MB text: shown {shown:.2f} s after opening, Accept "
                         f"{scrolled:.2f} s after scrolling to the end, next agreement "
                         f"{accepted:.2f} s after accepting\n")

    def test_accept_and_decline_stay_in_sight_under_a_long_text(self):
        host = self.start_host()
        for width, height in [(1024, 625), (1200, 900), (1440, 760)]:
            self.driver.set_window_size(width, height)
            self.open_page(host)
            inner = self.driver.execute_script("return window.innerHeight")
            for element_id in ["accept", "decline"]:
                rect = self.el(element_id).rect
                self.assertLessEqual(rect["y"] + rect["height"], inner,
                                     f"{element_id} is below the fold at {width}x{height}")
            if (width, height) == (1024, 625):
                self.shot("long-text-1024x625")

    def test_status_follows_a_region_change_made_elsewhere(self):
        host = self.start_host()
        for agreement in host.pending():
            host.call("POST", f"/kel-license-agreement/v1/agreements/{agreement['id']}/accept")
        self.open_page(host)
        self.wait_for_all_accepted()
        # Another window switches to a region whose texts are not accepted yet.
        self.assertEqual(host.call("POST", "/host/v1/region-locale",
                                   {"region": "EUW", "locale": "de_DE"})[0], 200)
        self.wait_for(lambda d: self.visible("pending-view") and
                      self.text("agreement-text") == GERMAN_EULA, "the new texts show")
        self.assertEqual(self.text("progress"), "Agreement 1 of 2")
        self.wait_for(lambda d: "New agreements" in self.text("status"),
                      "the status says what changed")
        self.assertNotIn("accepted", self.text("status"))
        self.shot("region-changed-elsewhere")

    def test_no_texts_is_not_all_accepted(self):
        empty = os.path.join(self.work.name, "no-assets")
        os.makedirs(empty)
        host = self.start_host(assets=empty)
        self.open_page(host)
        self.wait_for_all_accepted()
        self.assertEqual(self.text("accepted-heading"), "No agreements to show")
        self.assertIn("No agreement texts could be loaded", self.text("accepted-detail"))
        self.assertEqual(self.accepted_items(), [])
        self.assertNotIn("accepted", self.text("status").lower())
        self.shot("no-texts")

    def test_the_page_without_the_token_says_where_to_go(self):
        host = self.start_host()
        self.driver.get(host.origin + "/")
        self.wait_for(lambda d: "address" in d.find_element(By.TAG_NAME, "body").text,
                      "the page explains itself")
        body = self.driver.find_element(By.TAG_NAME, "body").text
        self.assertIn("This page needs the host's address", body)
        self.assertIn("kel-host token", body)
        self.assertNotIn("httpStatus", body, "raw JSON")
        self.shot("no-token")
        # The printed address still lets the browser in, and leaves it clean.
        self.open_page(host)
        self.assertNotIn("token=", self.driver.current_url)

    def test_plugins_view_lists_every_plugin_with_routes_and_events(self):
        host = self.start_host(plugins=[SETTINGS["plugin"], SETTINGS["second_plugin"]])
        self.open_page(host)
        self.assertTrue(self.visible("pending-view"), "the agreements stay the first view")
        self.el("tab-plugins").click()
        self.wait_for(lambda d: self.visible("plugins-view") and
                      len(d.find_elements(By.CSS_SELECTOR, "#plugins-list article")) == 2,
                      "both plug-ins are listed")
        self.assertEqual(self.text("page-title"), "Plug-ins")
        self.assertEqual(self.el("tab-plugins").get_attribute("aria-current"), "page")
        self.assertFalse(self.visible("region-form"))
        names = [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, "#plugins-list h3")]
        self.assertEqual(names, ["kel-license-agreement", "fake"])
        first = self.driver.find_elements(By.CSS_SELECTOR, "#plugins-list article")[0]
        rows = [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
                for row in first.find_elements(By.CSS_SELECTOR, "tbody tr")]
        self.assertIn(["POST", "/kel-license-agreement/v1/agreements/{id}/accept",
                       "id (string, path)", "200, 204"], rows)
        self.assertIn(["GET", "/kel-license-agreement/v1/agreements", "none", "200"], rows)
        self.assertEqual(len(rows), 4)
        events = [e.text for e in first.find_elements(By.CSS_SELECTOR, ".events code")]
        self.assertIn("OnJsonApiEvent", events)
        self.assertIn("Plug-in API 18.0.0", first.text)
        second = self.driver.find_elements(By.CSS_SELECTOR, "#plugins-list article")[1]
        self.assertIn("/fake/v1/remember/{key}", second.text)
        self.shot("plugins")
        # Back to the agreements, as they were.
        self.el("tab-agreements").click()
        self.wait_for(lambda d: self.visible("pending-view"), "the agreements come back")
        self.assertEqual(self.heading(), "End User Licence Agreement")

    def test_without_the_licence_plugin_the_plugins_view_comes_first(self):
        host = self.start_host(plugins=[SETTINGS["second_plugin"]])
        self.driver.get(host.page_url)
        self.wait_for(lambda d: self.visible("plugins-view") and
                      len(d.find_elements(By.CSS_SELECTOR, "#plugins-list article")) == 1,
                      "the plug-ins are shown first")
        self.assertFalse(self.visible("error"), self.text("error-text"))
        self.el("tab-agreements").click()
        self.wait_for(lambda d: self.visible("absent-view"), "the agreements tab says why it is empty")
        self.assertFalse(self.visible("error"), self.text("error-text"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--second-plugin", required=True)
    parser.add_argument("--screenshots", required=True)
    args, rest = parser.parse_known_args()
    SETTINGS.update(host=args.host, plugin=args.plugin, second_plugin=args.second_plugin,
                    screenshots=args.screenshots)
    os.makedirs(args.screenshots, exist_ok=True)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
