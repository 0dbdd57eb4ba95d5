// The agreements page: shows what the plug-in has pending, one agreement at a
// time, and follows every change through the host's event stream. A second
// view lists the plug-ins the host runs, with their routes and events.
"use strict";

(() => {
  const API = "/kel-license-agreement/v1";
  const TYPE_NAMES = { Eula: "End User Licence Agreement", TermsOfUse: "Terms of Use" };
  // Several events come for one change (a region change deletes, updates and
  // creates); they are answered by one refresh a moment later.
  const REFRESH_DELAY_MS = 40;
  const HOST_POLL_MS = 2000;

  const $ = (id) => document.getElementById(id);
  const LICENSE_PLUGIN = "kel-license-agreement";
  const views = ["loading-view", "pending-view", "accepted-view", "absent-view", "plugins-view",
    "notice-view"];

  const state = {
    pending: [],
    all: [],
    current: null,      // {region, locale}
    shown: null,        // the agreement in the text box
    reachedEnd: false,  // the text box was scrolled to its end for `shown`
    busy: false,        // an accept, decline or region change is under way
    declining: false,
    acceptedKey: "",    // what the accepted list was built from
    stopped: false,
    events: null,
    refreshTimer: 0,
    refreshSeq: 0,
    view: "agreements",        // the tab chosen: "agreements" or "plugins"
    agreementsShown: "loading-view",  // what the agreements tab shows
    hasAgreements: false,      // the licence plug-in is loaded (known once begun)
  };

  class HostGone extends Error {}

  class HttpError extends Error {
    constructor(status, message) {
      super(message);
      this.status = status;
    }
  }

  // A same-origin request; the cookie the host set carries the token.
  async function request(method, path, body) {
    const init = { method, credentials: "same-origin", cache: "no-store", headers: {} };
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    let response;
    let text;
    try {
      response = await fetch(path, init);
      text = await response.text();
    } catch (e) {
      throw new HostGone(String(e));
    }
    let value = null;
    if (text !== "") {
      try {
        value = JSON.parse(text);
      } catch (e) {
        value = null;
      }
    }
    if (!response.ok) {
      const message = value && typeof value.message === "string" && value.message !== ""
        ? value.message : `HTTP ${response.status} ${response.statusText}`.trim();
      throw new HttpError(response.status, message);
    }
    return value;
  }

  function typeName(agreement) {
    return TYPE_NAMES[agreement.licenseType] || String(agreement.licenseType);
  }

  function announce(text) {
    const status = $("status");
    // The same words twice are still news: clear first so they are read again.
    status.textContent = "";
    window.setTimeout(() => { status.textContent = text; }, 30);
  }

  function showError(text) {
    $("error-text").textContent = text;
    $("error").hidden = false;
  }

  function clearError() {
    $("error").hidden = true;
    $("error-text").textContent = "";
  }

  // `id` is what the agreements tab shows from now on; the Plug-ins tab keeps
  // its view, except for a notice about the host itself, which is shown in both.
  function showView(id) {
    if (id !== "plugins-view") {
      state.agreementsShown = id;
    }
    const shown = state.agreementsShown === "notice-view" || state.view !== "plugins"
      ? state.agreementsShown : "plugins-view";
    for (const view of views) {
      $(view).hidden = view !== shown;
    }
  }

  function selectView(name) {
    state.view = name;
    const plugins = name === "plugins";
    $(plugins ? "tab-plugins" : "tab-agreements").setAttribute("aria-current", "page");
    $(plugins ? "tab-agreements" : "tab-plugins").removeAttribute("aria-current");
    $("page-title").textContent = plugins ? "Plug-ins" : "Agreements";
    document.title = `${plugins ? "Plug-ins" : "Agreements"} - kel-host`;
    $("region-form").hidden = plugins || !state.hasAgreements;
    showView(state.agreementsShown);
    if (plugins) {
      loadPlugins();
    }
  }

  function setBusy(busy) {
    state.busy = busy;
    updateAcceptButton();
    $("decline").disabled = busy;
    const regions = $("region-select").options.length > 0;
    $("region-select").disabled = busy || state.stopped || !regions;
    $("region-apply").disabled = busy || state.stopped || !regions;
  }

  // ---- the text box and its Accept button ----

  function updateAcceptButton() {
    const box = $("agreement-text");
    if (state.shown && !state.reachedEnd &&
        box.scrollTop + box.clientHeight >= box.scrollHeight - 2) {
      state.reachedEnd = true;
      $("scroll-hint").textContent = "You have reached the end of the text.";
    }
    $("accept").disabled = state.busy || state.stopped || !state.shown || !state.reachedEnd;
  }

  function showAgreement(agreement, position, total) {
    const same = state.shown && state.shown.id === agreement.id &&
      state.shown.text === agreement.text;
    $("progress").textContent = `Agreement ${position} of ${total}`;
    if (!same) {
      state.shown = agreement;
      state.reachedEnd = false;
      $("agreement-heading").textContent = typeName(agreement);
      const box = $("agreement-text");
      box.textContent = agreement.text;
      box.scrollTop = 0;
      $("scroll-hint").textContent = "Scroll to the end of the text to accept it.";
      $("decline-detail").textContent =
        `Declining the ${typeName(agreement)} closes the client. ` +
        "It will be shown again the next time the client starts.";
    }
    showView("pending-view");
    updateAcceptButton();
    return !same;
  }

  function acceptedNews() {
    return state.all.length > 0 ? "All agreements are accepted."
      : "No agreement texts are loaded for this region and language.";
  }

  function showAllAccepted() {
    state.shown = null;
    // Nothing loaded is not everything accepted.
    $("accepted-heading").textContent = state.all.length > 0
      ? "All agreements accepted" : "No agreements to show";
    // Rebuilt only when the list changed, so an opened text and the focus stay.
    const key = JSON.stringify(state.all.map((a) => [a.id, a.licenseType, a.text]));
    if (key !== state.acceptedKey || $("accepted-view").hidden) {
      state.acceptedKey = key;
      fillAcceptedList();
    }
    showView("accepted-view");
  }

  function fillAcceptedList() {
    const list = $("accepted-list");
    list.replaceChildren();
    for (const agreement of state.all) {
      const item = document.createElement("li");
      const details = document.createElement("details");
      const summary = document.createElement("summary");
      const name = document.createElement("span");
      name.className = "name";
      name.textContent = typeName(agreement);
      const mark = document.createElement("span");
      mark.className = "mark";
      mark.textContent = "Accepted";
      summary.append(name, " ", mark);
      const text = document.createElement("div");
      text.className = "text small";
      text.tabIndex = 0;
      text.setAttribute("role", "document");
      text.setAttribute("aria-label", `${typeName(agreement)}, full text`);
      // Long texts are laid out only when someone opens them.
      details.addEventListener("toggle", () => {
        if (details.open && text.textContent === "") {
          text.textContent = agreement.text;
        }
      });
      details.append(summary, text);
      item.append(details);
      list.append(item);
    }
    $("accepted-detail").textContent = state.all.length > 0
      ? "Nothing is waiting for you. The agreements for this region and language:"
      : "No agreement texts could be loaded for this region and language, so there is " +
        "nothing to accept. Another region or language may have them.";
  }

  function render() {
    if (state.stopped) {
      return;
    }
    if (state.pending.length > 0) {
      const total = Math.max(state.all.length, state.pending.length);
      const changed = showAgreement(state.pending[0], total - state.pending.length + 1, total);
      return changed ? "pending" : "";
    }
    const before = $("accepted-view").hidden;
    showAllAccepted();
    return before ? "accepted" : "";
  }

  // ---- loading ----

  async function refresh() {
    if (!state.hasAgreements) {
      return "";
    }
    const seq = ++state.refreshSeq;
    try {
      const [pending, all] = await Promise.all([
        request("GET", `${API}/agreements`),
        request("GET", `${API}/all-agreements`),
      ]);
      if (seq !== state.refreshSeq || state.stopped) {
        return "";  // a newer refresh is under way, or the host went away
      }
      state.pending = Array.isArray(pending) ? pending : [];
      state.all = Array.isArray(all) ? all : [];
      return render();
    } catch (e) {
      handleFailure(e, "Could not load the agreements");
      return "";
    }
  }

  function scheduleRefresh() {
    if (state.refreshTimer) {
      return;
    }
    state.refreshTimer = window.setTimeout(async () => {
      state.refreshTimer = 0;
      const shownBefore = state.shown;
      const change = await refresh();
      if (change === "accepted") {
        announce(acceptedNews());
        if (state.view === "agreements") {
          $("accepted-heading").focus();
        }
      } else if (change === "pending") {
        // Whatever was said before (all accepted, another text) is no longer true.
        announce(shownBefore
          ? `The agreements changed: now showing the ${typeName(state.shown)}.`
          : `New agreements are waiting: the ${typeName(state.shown)} is shown.`);
      }
    }, REFRESH_DELAY_MS);
  }

  function regionLabel(pair) {
    if (pair.region === "" && pair.locale === "") {
      return "Default texts";
    }
    let language = pair.locale;
    try {
      const names = new Intl.DisplayNames(["en"], { type: "language" });
      language = `${names.of(pair.locale.replace("_", "-"))} (${pair.locale})`;
    } catch (e) {
      language = pair.locale;
    }
    return pair.region === "" ? language : `${pair.region}: ${language}`;
  }

  function samePair(a, b) {
    return a && b && a.region === b.region && a.locale === b.locale;
  }

  async function loadRegions() {
    let answer;
    try {
      answer = await request("GET", "/host/v1/region-locales");
    } catch (e) {
      handleFailure(e, "Could not list the regions and languages");
      return;
    }
    const select = $("region-select");
    const pairs = Array.isArray(answer && answer.regionLocales) ? answer.regionLocales.slice() : [];
    const current = answer && answer.current ? answer.current : { region: "", locale: "" };
    if (!pairs.some((p) => samePair(p, current))) {
      pairs.unshift(current);  // set by someone else, without a folder of its own
    }
    state.current = current;
    select.replaceChildren();
    pairs.forEach((pair, index) => {
      const option = document.createElement("option");
      option.value = String(index);
      option.textContent = regionLabel(pair) + (samePair(pair, current) ? " - current" : "");
      option.selected = samePair(pair, current);
      option.pair = pair;
      select.append(option);
    });
    setBusy(state.busy);
  }

  // ---- actions ----

  async function accept() {
    const agreement = state.shown;
    if (!agreement || state.busy || !state.reachedEnd) {
      return;
    }
    clearError();
    setBusy(true);
    let change = "";
    try {
      await request("POST", `${API}/agreements/${encodeURIComponent(agreement.id)}/accept`);
      announce(`${typeName(agreement)} accepted.`);
    } catch (e) {
      handleFailure(e, `Failed to accept the ${typeName(agreement)}`);
    } finally {
      // Still busy while the lists are fetched, so that the same agreement
      // cannot be accepted twice.
      change = await refresh();
      setBusy(false);
    }
    if (change === "pending") {
      $("agreement-heading").focus();
    } else if (change === "accepted") {
      announce(acceptedNews());
      $("accepted-heading").focus();
    }
  }

  function askToDecline() {
    if (!state.shown || state.busy) {
      return;
    }
    $("decline-dialog").showModal();
    $("decline-cancel").focus();
  }

  async function decline() {
    const agreement = state.shown;
    $("decline-dialog").close();
    if (!agreement) {
      return;
    }
    clearError();
    setBusy(true);
    state.declining = true;
    try {
      await request("POST", `${API}/agreements/${encodeURIComponent(agreement.id)}/decline`);
      hostStopped(`You declined the ${typeName(agreement)}, so the client closed. ` +
        "Start kel-host again to see the agreements again.");
    } catch (e) {
      if (e instanceof HostGone) {
        hostStopped(`You declined the ${typeName(agreement)}, so the client closed.`);
      } else {
        showError(`Could not decline the ${typeName(agreement)}: ${e.message}`);
      }
    } finally {
      state.declining = false;
      setBusy(false);
    }
  }

  async function changeRegion(event) {
    event.preventDefault();
    const option = $("region-select").selectedOptions[0];
    if (!option || !option.pair || state.busy) {
      return;
    }
    const pair = option.pair;
    clearError();
    setBusy(true);
    try {
      await request("POST", "/host/v1/region-locale", { region: pair.region, locale: pair.locale });
      announce(`Region and language changed to ${regionLabel(pair)}.`);
    } catch (e) {
      handleFailure(e, "Could not change the region and language");
    } finally {
      setBusy(false);
    }
    await loadRegions();
    await refresh();
  }

  // ---- the host going away ----

  function handleFailure(error, what) {
    if (error instanceof HostGone) {
      hostStopped("kel-host no longer answers.");
    } else if (error instanceof HttpError && (error.status === 401 || error.status === 403)) {
      notice("kel-host did not let this page in",
        `${error.message}. Open the address kel-host printed when it started, ` +
        "with its token.");
    } else {
      showError(`${what}: ${error.message}`);
    }
  }

  // A state that replaces the agreements; the focus goes to its heading, so it
  // is read out, and later news in its text is read by the live region there.
  function notice(heading, detail) {
    $("status").textContent = "";
    $("notice-heading").textContent = heading;
    $("notice-detail").textContent = detail;
    showView("notice-view");
    $("notice-heading").focus();
  }

  function hostStopped(detail) {
    if (state.stopped) {
      return;
    }
    state.stopped = true;
    state.shown = null;
    if (state.events) {
      state.events.close();
      state.events = null;
    }
    if ($("decline-dialog").open) {
      $("decline-dialog").close();
    }
    setBusy(false);
    notice("The host has stopped", detail);
    waitForHost();
  }

  // Asks now and then whether a host answers again. A host that is still
  // closing may answer for a moment, so an answer counts only after a moment
  // of silence, or when it refuses this page's token (a new host, a new token).
  // The first such answer ends the asking.
  function waitForHost(sawSilence = false) {
    window.setTimeout(async () => {
      let response;
      try {
        response = await fetch("/host/v1/region-locales", { credentials: "same-origin", cache: "no-store" });
      } catch (e) {
        waitForHost(true);
        return;
      }
      if (response.status === 401 || response.status === 403) {
        $("notice-heading").textContent = "kel-host is running again";
        $("notice-detail").textContent = "kel-host is running again. Open the address it printed, " +
          "with its new token, to see the agreements.";
      } else if (response.ok && sawSilence) {
        $("notice-heading").textContent = "kel-host is running again";
        $("notice-detail").textContent = "kel-host is running again. Reload the page to see the agreements.";
        $("notice-reload").hidden = false;
      } else {
        waitForHost(sawSilence);
      }
    }, HOST_POLL_MS);
  }

  // ---- the Plug-ins view ----

  function element(tag, text, className) {
    const made = document.createElement(tag);
    if (text !== undefined) {
      made.textContent = text;
    }
    if (className) {
      made.className = className;
    }
    return made;
  }

  function describeArguments(route) {
    if (!Array.isArray(route.arguments) || route.arguments.length === 0) {
      return "none";
    }
    return route.arguments.map((a) =>
      `${a.name} (${a.type}, ${a.in}${a.optional ? ", optional" : ""})`).join("; ");
  }

  function pluginEntry(plugin) {
    const article = element("article", undefined, "plugin");
    article.setAttribute("aria-labelledby", `plugin-${plugin.name}`);
    const name = element("h3", plugin.name);
    name.id = `plugin-${plugin.name}`;
    const meta = element("p", `Plug-in API ${plugin.apiVersion} · ${plugin.library}`, "meta");
    article.append(name, meta);

    const routes = Array.isArray(plugin.routes) ? plugin.routes : [];
    article.append(element("h4", `Routes (${routes.length})`));
    const wrap = element("div", undefined, "routes-wrap");
    const table = element("table", undefined, "routes");
    const head = table.createTHead().insertRow();
    for (const title of ["Method", "Path", "Arguments", "Statuses"]) {
      const cell = element("th", title);
      cell.scope = "col";
      head.append(cell);
    }
    const body = table.createTBody();
    for (const route of routes) {
      const row = body.insertRow();
      row.insertCell().textContent = route.method;
      row.insertCell().append(element("code", route.path));
      row.insertCell().textContent = describeArguments(route);
      row.insertCell().textContent = (route.statuses || []).join(", ");
    }
    wrap.append(table);
    article.append(wrap);

    const events = Array.isArray(plugin.events) ? plugin.events : [];
    article.append(element("h4", `Events (${events.length})`));
    if (events.length === 0) {
      article.append(element("p", "It describes no events.", "meta"));
    } else {
      const list = element("ul", undefined, "events");
      for (const event of events) {
        const item = element("li");
        item.append(element("code", event.name));
        if (event.payloadType) {
          item.append(` carries ${event.payloadType}`);
        }
        list.append(item);
      }
      article.append(list);
    }
    return article;
  }

  function showPlugins(plugins) {
    $("plugins-detail").textContent = plugins.length === 1
      ? "This host runs one plug-in." : `This host runs ${plugins.length} plug-ins.`;
    $("plugins-list").replaceChildren(...plugins.map(pluginEntry));
  }

  async function loadPlugins() {
    try {
      const answer = await request("GET", "/host/v1/plugins");
      const plugins = answer && Array.isArray(answer.plugins) ? answer.plugins : [];
      showPlugins(plugins);
      return plugins;
    } catch (e) {
      handleFailure(e, "Could not list the plug-ins");
      return null;
    }
  }

  function connectEvents() {
    const source = new EventSource("/host/v1/events");
    state.events = source;
    source.addEventListener("OnJsonApiEvent", (event) => {
      let payload;
      try {
        payload = JSON.parse(event.data);
      } catch (e) {
        return;
      }
      if (payload && typeof payload.uri === "string" && payload.uri.startsWith(`${API}/`)) {
        scheduleRefresh();
      }
    });
    source.addEventListener("OnRegionLocaleChanged", () => {
      loadRegions();
      scheduleRefresh();
    });
    // Every opening of the stream fetches the lists again: a change made before
    // the stream was listening (also the first time, while the page loaded) is
    // not lost.
    source.addEventListener("open", () => scheduleRefresh());
    source.addEventListener("error", async () => {
      // A decline ends the stream too; its answer tells the better story.
      if (state.stopped || state.declining) {
        return;
      }
      try {
        await request("GET", "/host/v1/region-locales");
      } catch (e) {
        if (e instanceof HostGone) {
          hostStopped("kel-host no longer answers: it was stopped, or the client was closed.");
        }
        // A refusal is shown by the next request that meets it.
      }
    });
  }

  function start() {
    // The token in the address has done its work (the host set a cookie):
    // keep it out of the history and of anything copied from the address bar.
    const url = new URL(window.location.href);
    if (url.searchParams.has("token")) {
      url.searchParams.delete("token");
      window.history.replaceState(null, "", url.pathname + url.search + url.hash);
    }

    const box = $("agreement-text");
    box.addEventListener("scroll", updateAcceptButton, { passive: true });
    new ResizeObserver(updateAcceptButton).observe(box);
    $("accept").addEventListener("click", accept);
    $("decline").addEventListener("click", askToDecline);
    $("decline-cancel").addEventListener("click", () => $("decline-dialog").close());
    $("decline-confirm").addEventListener("click", decline);
    $("decline-dialog").addEventListener("close", () => {
      if (!state.stopped && !$("pending-view").hidden) {
        $("decline").focus();
      }
    });
    $("region-form").addEventListener("submit", changeRegion);
    $("error-dismiss").addEventListener("click", clearError);
    $("notice-reload").addEventListener("click", () => window.location.reload());
    window.addEventListener("hashchange", () =>
      selectView(window.location.hash === "#plugins" ? "plugins" : "agreements"));

    connectEvents();
    begin();
  }

  // The agreements are the page's first view when the licence plug-in runs;
  // without it, the plug-ins are.
  async function begin() {
    const plugins = await loadPlugins();
    if (plugins === null) {
      return;  // refused or gone: said already
    }
    state.hasAgreements = plugins.some((p) => p.name === LICENSE_PLUGIN);
    if (!state.hasAgreements) {
      showView("absent-view");
    }
    const hash = window.location.hash;
    selectView(hash === "#plugins" || (hash !== "#agreements" && !state.hasAgreements)
      ? "plugins" : "agreements");
    if (state.hasAgreements) {
      loadRegions();
      refresh();
    }
  }

  start();
})();
