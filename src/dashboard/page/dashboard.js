// The dashboard page: one event stream, sections merged as they change, everything drawn here.
// Texts from the client are always inserted as text, never as markup.
"use strict";

const key = new URLSearchParams(location.search).get("k") || "";
const state = {};
let serverOffsetMs = 0;  // the client's clock minus this browser's

function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value !== undefined && value !== null && value !== false) node.setAttribute(name, value);
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

function svgEl(tag, attrs) {
  const node = document.createElementNS("http://www.w3.org/2000/svg", tag);
  for (const [name, value] of Object.entries(attrs || {})) node.setAttribute(name, value);
  return node;
}

function replace(id, ...nodes) {
  const target = document.getElementById(id);
  target.classList.remove("na");
  target.replaceChildren(...nodes);
}

function notAvailable(id) {
  const target = document.getElementById(id);
  target.classList.add("na");
  target.replaceChildren("not available");
}

const money = (v) => (v === null || v === undefined ? "n/a" :
  Number(v).toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 }));
const qty = (v) => (v === null || v === undefined ? "n/a" : String(Math.round(Number(v) * 10000) / 10000));
const time = (iso) => (iso ? new Date(iso).toLocaleTimeString() : "never");
const num = (text) => el("td", { class: "num" }, text);

function renderSignals(signals) {
  if (!Array.isArray(signals)) return notAvailable("signals");
  if (signals.length === 0) return replace("signals", el("span", { class: "muted" }, "no signal today"));
  const rows = signals.slice().reverse().map((s) => {
    const orders = el("div", { class: "orders" }, (s.orders || []).map((o) =>
      el("div", {}, `${o.broker}: ${o.action} ${qty(o.quantity)} → filled ${qty(o.filled)}` +
        (o.fill_price !== null && o.fill_price !== undefined ? ` @ ${money(o.fill_price)}` : ""),
        " ", el("span", { class: o.outcome }, o.outcome),
        o.failure_kind ? el("span", { class: "muted" }, ` (${o.failure_kind})`) : null)));
    const report = s.report ? el("span", { class: s.report.success ? "ok" : "bad" },
      s.report.success ? "sent" : "sent (failure)", s.report.delivered ? "" : " – not delivered") :
      el("span", { class: "muted" }, "none yet");
    const notice = s.notice ? el("span", { class: s.notice.delivered ? "ok" : "warn" }, s.notice.type || "sent") :
      el("span", { class: "muted" }, "none");
    return el("tr", { "data-signal": s.signal_id },
      el("td", {}, time(s.time)), el("td", {}, String(s.signal_id)), el("td", {}, s.action || ""),
      el("td", {}, s.symbol || ""), el("td", {}, orders),
      el("td", {}, el("span", { class: "badge " + s.outcome }, s.outcome)), el("td", {}, report), el("td", {}, notice));
  });
  replace("signals", el("table", {},
    el("thead", {}, el("tr", {}, ["Time", "Id", "Action", "Symbol", "Orders", "Outcome", "Report", "Notice"].map((h) => el("th", {}, h)))),
    el("tbody", {}, rows)));
}

function renderPositions(p) {
  if (!p || !Array.isArray(p.rows)) return notAvailable("positions");
  const header = el("div", { class: "muted" },
    `client: ${time(p.client_time)} · server view: ${p.server_time ? time(p.server_time) : "not available"}` +
    (p.sync_counts ? ` · last sync ${time(p.sync_time)}: ${p.sync_counts.created} created, ${p.sync_counts.updated} updated, ${p.sync_counts.closed} closed` : ""));
  if (p.rows.length === 0) return replace("positions", header, el("div", { class: "muted" }, "no open position"));
  const rows = p.rows.map((r) => el("tr", { class: r.differs ? "differs" : null, "data-symbol": r.symbol },
    el("td", {}, r.broker || ""), el("td", {}, r.symbol), num(qty(r.quantity)), num(money(r.entry_price)),
    num(money(r.current_price)), num(money(r.unrealized_pnl)),
    num(r.server_quantity === null ? "n/a" : qty(r.server_quantity)),
    el("td", {}, r.differs ? el("span", { class: "warn" }, "differs") : "")));
  replace("positions", header, el("table", {},
    el("thead", {}, el("tr", {}, ["Broker", "Symbol", "Qty", "Entry", "Last", "Unrealised", "Server qty", ""].map((h) => el("th", {}, h)))),
    el("tbody", {}, rows)));
}

function renderAccounts(a) {
  if (!a || (a.balance === null && (!a.brokers || a.brokers.length === 0))) return notAvailable("accounts");
  const items = [el("div", {}, "Balance"), el("div", {}, money(a.balance)),
                 el("div", {}, "Realised P&L today"), el("div", {}, money(a.daily_realized_pnl)),
                 el("div", {}, "Updated"), el("div", {}, time(a.time))];
  const brokers = (a.brokers || []).map((b) => el("tr", {},
    el("td", {}, b.broker), num(money(b.balance)), num(money(b.equity)), num(money(b.buying_power)), num(money(b.daily_realized_pnl))));
  replace("accounts", el("div", { class: "kv" }, items), brokers.length ? el("table", {},
    el("thead", {}, el("tr", {}, ["Broker", "Balance", "Equity", "Buying power", "Realised"].map((h) => el("th", {}, h)))),
    el("tbody", {}, brokers)) : null);
}

function renderEquity(e) {
  const points = (e && e.points) || [];
  if (points.length < 2) {
    const target = document.getElementById("equity");
    target.classList.add("na");
    target.replaceChildren(points.length ? "one balance so far" : "not available");
    return;
  }
  const xs = points.map((p) => Date.parse(p[0])), ys = points.map((p) => p[1]);
  const x0 = Math.min(...xs), x1 = Math.max(...xs), y0 = Math.min(...ys), y1 = Math.max(...ys);
  const W = 400, H = 140, pad = 18;
  const sx = (x) => pad + (x1 === x0 ? 0 : (x - x0) / (x1 - x0)) * (W - 2 * pad);
  const sy = (y) => H - pad - (y1 === y0 ? 0.5 : (y - y0) / (y1 - y0)) * (H - 2 * pad);
  const d = points.map((p, i) => `${i ? "L" : "M"}${sx(xs[i]).toFixed(1)},${sy(ys[i]).toFixed(1)}`).join(" ");
  const svg = svgEl("svg", { viewBox: `0 0 ${W} ${H}`, preserveAspectRatio: "none" });
  svg.append(svgEl("path", { class: "line", d }));
  const label = (x, y, text, anchor) => { const t = svgEl("text", { x, y, "text-anchor": anchor }); t.textContent = text; svg.append(t); };
  label(2, 10, money(y1), "start");
  label(2, H - 4, money(y0), "start");
  label(W - 2, H - 4, new Date(x1).toLocaleTimeString(), "end");
  replace("equity", svg);
}

function renderConnections(c) {
  if (!c || !Array.isArray(c.list)) return notAvailable("connections");
  const rows = c.list.map((x) => el("tr", { "data-connection": `${x.group}/${x.name}` },
    el("td", {}, x.group), el("td", {}, x.name),
    el("td", {}, el("span", { class: "badge " + (x.state === "up" ? "up" : x.state === "down" ? "down" : "muted") }, x.state)),
    el("td", { class: "muted" }, [x.last ? `last ${time(x.last)}` : "", x.failures ? ` · ${x.failures} failures` : "", x.detail ? ` · ${x.detail}` : ""].join(""))));
  replace("connections", el("table", {}, el("tbody", {}, rows)));
}

function countdownText(iso) {
  if (!iso) return "not available";
  let s = Math.max(0, Math.round((Date.parse(iso) - (Date.now() + serverOffsetMs)) / 1000));
  const h = Math.floor(s / 3600); s -= h * 3600;
  const m = Math.floor(s / 60); s -= m * 60;
  return `${h}:${String(m).padStart(2, "0")}:${String(s).padStart(2, "0")}`;
}

function renderGuards(g) {
  if (!g) return notAvailable("guards");
  const cb = g.circuit_breaker || { state: "not available" };
  const items = [
    el("div", {}, "Next close wave"),
    el("div", {}, g.next_wave ? [el("span", { class: "countdown", id: "countdown" }, countdownText(g.next_wave)),
      el("span", { class: "muted" }, ` ${g.next_wave_name} wave at ${time(g.next_wave)}`)] : "not available"),
    el("div", {}, "Circuit breaker"),
    el("div", {}, el("span", { class: cb.state === "active" ? "bad" : cb.state === "inactive" ? "ok" : "muted" }, cb.state),
      cb.until ? ` until ${time(cb.until)}` : "",
      cb.daily_pnl_pct !== undefined && cb.daily_pnl_pct !== null ? ` · day ${Number(cb.daily_pnl_pct).toFixed(2)} %` : ""),
    el("div", {}, "Orphan monitor"), el("div", {}, g.orphan_monitor ? "running" : "not available"),
  ];
  const orphans = (g.orphans || []).map((o) => el("tr", {},
    el("td", {}, o.symbol), el("td", {}, o.direction), num(qty(o.quantity)), num(money(o.entry_price)),
    el("td", {}, `step ${o.steps_taken}`), el("td", { class: "muted" }, `stop: ${o.stop}`)));
  replace("guards", el("div", { class: "kv" }, items),
    orphans.length ? el("table", {}, el("thead", {}, el("tr", {}, ["Orphan", "Side", "Qty", "Entry", "Step", "Stop"].map((h) => el("th", {}, h)))),
      el("tbody", {}, orphans)) : el("div", { class: "muted" }, "no orphan position"));
}

function renderLogs(l) {
  if (!l || !Array.isArray(l.lines)) return notAvailable("logs");
  const target = document.getElementById("logs");
  const atBottom = target.scrollTop + target.clientHeight >= target.scrollHeight - 4;
  replace("logs", l.lines.join("\n"));
  if (atBottom) target.scrollTop = target.scrollHeight;
}

function renderMeta(m) {
  if (!m) return;
  document.getElementById("meta").textContent =
    [m.broker || "no broker", m.mode, `v${m.version || "?"}`, `started ${time(m.started)}`].filter(Boolean).join(" · ");
}

const renderers = { signals: renderSignals, positions: renderPositions, accounts: renderAccounts, equity: renderEquity,
                    connections: renderConnections, guards: renderGuards, logs: renderLogs, meta: renderMeta };

function apply(message) {
  if (message.now) serverOffsetMs = Date.parse(message.now) - Date.now();
  for (const [name, value] of Object.entries(message.sections || {})) {
    state[name] = value;
    if (renderers[name]) renderers[name](value);
  }
  document.body.dataset.version = String(message.version);
}

function connect() {
  const live = document.getElementById("live");
  const source = new EventSource("events?k=" + encodeURIComponent(key));
  source.addEventListener("state", (e) => apply(JSON.parse(e.data)));
  source.onopen = () => { live.textContent = "live"; live.className = "badge up"; };
  source.onerror = () => { live.textContent = "offline"; live.className = "badge down"; };
}

setInterval(() => {
  const c = document.getElementById("countdown");
  if (c && state.guards) c.textContent = countdownText(state.guards.next_wave);
}, 1000);

connect();
