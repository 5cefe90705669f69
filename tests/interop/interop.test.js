// Interop: an independent TWS API client library (@stoqey/ib, pinned in package-lock.json)
// against our simulator. If this library cannot talk to the simulator, the simulator is wrong.
// Second part: the same orders placed by that library and by our own client library (through
// tandrel-interop-orders) must reach the simulator with the same fields.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFile } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const { IBApi, EventName, MarketOrder, LimitOrder, TrailingStopOrder, OrderAction } = require('@stoqey/ib');

const BIN_DIR = process.env.TANDREL_BIN_DIR || path.resolve(__dirname, '../../build-asan/bin');
const SIM = path.join(BIN_DIR, 'tandrel-sim-tws');
const ORDERS_TOOL = path.join(BIN_DIR, 'tandrel-interop-orders');

const AAPL = { symbol: 'AAPL', secType: 'STK', exchange: 'SMART', currency: 'USD' };
const NVDA = { symbol: 'NVDA', secType: 'STK', exchange: 'SMART', currency: 'USD' };

function startSim(args = []) {
  return new Promise((resolve, reject) => {
    const proc = spawn(SIM, ['--port', '0', '--control-port', '0', '--tick-ms', '0', ...args], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    const timer = setTimeout(() => reject(new Error('the simulator did not print its ports')), 30000);
    proc.on('error', reject);
    proc.stdout.on('data', (chunk) => {
      out += chunk.toString();
      const port = /LISTENING (\d+)/.exec(out);
      const control = /CONTROL (\d+)/.exec(out);
      if (port && control) {
        clearTimeout(timer);
        resolve({ proc, port: Number(port[1]), control: Number(control[1]) });
      }
    });
  });
}

function stopSim(sim) {
  return new Promise((resolve) => {
    if (sim.proc.exitCode !== null) return resolve(sim.proc.exitCode);
    sim.proc.on('exit', (code) => resolve(code));
    sim.proc.kill('SIGTERM');
  });
}

async function control(sim, method, route, body) {
  const res = await fetch(`http://127.0.0.1:${sim.control}${route}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  assert.equal(res.status, 200, `${method} ${route}: ${JSON.stringify(json)}`);
  return json;
}

// Resolves with the arguments of the first event for which pred holds.
function waitFor(ib, event, pred = () => true, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      ib.off(event, handler);
      reject(new Error(`timed out waiting for ${event}`));
    }, timeoutMs);
    function handler(...args) {
      if (!pred(...args)) return;
      clearTimeout(timer);
      ib.off(event, handler);
      resolve(args);
    }
    ib.on(event, handler);
  });
}

// Collects events until the end event (for which endPred holds) arrives.
function collectUntil(ib, event, endEvent, endPred = () => true, timeoutMs = 10000) {
  const items = [];
  const handler = (...args) => items.push(args);
  ib.on(event, handler);
  return waitFor(ib, endEvent, endPred, timeoutMs).then(
    () => {
      ib.off(event, handler);
      return items;
    },
    (e) => {
      ib.off(event, handler);
      throw e;
    },
  );
}

// Connects and records every error; decoding problems of the library show up there.
async function connect(sim, clientId) {
  const ib = new IBApi({ host: '127.0.0.1', port: sim.port, clientId });
  const errors = [];
  ib.on(EventName.error, (err, code, reqId) => errors.push({ message: err?.message ?? String(err), code, reqId }));
  const server = waitFor(ib, EventName.server);
  const nextId = waitFor(ib, EventName.nextValidId);
  const accounts = waitFor(ib, EventName.managedAccounts);
  ib.connect();
  const [serverVersion] = await server;
  const [orderId] = await nextId;
  const [accountList] = await accounts;
  let next = orderId;
  return { ib, errors, serverVersion, accountList, nextOrderId: () => next++ };
}

function decodingErrors(errors) {
  return errors.filter((e) => /Decoding error|Underrun|unprocessed data|No parser/i.test(e.message));
}

test('the stoqey client connects, reads the account, trades and streams data', async () => {
  // TWS refuses cash-quantity stock orders from the API; this session accepts them.
  const sim = await startSim(['--seed', '5', '--settings', '{"cash_qty_stock_orders": true}']);
  let client;
  try {
    await control(sim, 'POST', '/positions', { symbol: 'AAPL', quantity: 10, avg_cost: 150 });
    client = await connect(sim, 21);
    const { ib, errors } = client;
    assert.equal(client.serverVersion, 193);
    assert.equal(client.accountList, 'DU1234567');

    // Positions.
    const positions = collectUntil(ib, EventName.position, EventName.positionEnd);
    ib.reqPositions();
    const aapl = (await positions).find(([, contract]) => contract.symbol === 'AAPL');
    assert.ok(aapl, 'AAPL position');
    assert.equal(aapl[0], 'DU1234567');
    assert.equal(aapl[2], 10);
    assert.equal(aapl[3], 150);
    ib.cancelPositions();

    // Account summary, with the ledger rows in BASE and USD.
    const summaryDone = collectUntil(ib, EventName.accountSummary, EventName.accountSummaryEnd, (id) => id === 9001);
    ib.reqAccountSummary(9001, 'All', 'NetLiquidation,BuyingPower,EquityWithLoanValue,MaintMarginReq,$LEDGER:ALL');
    const rows = await summaryDone;
    const row = (tag, currency) => rows.find(([, , t, , c]) => t === tag && c === currency);
    assert.ok(row('NetLiquidation', 'USD'));
    assert.ok(Number(row('NetLiquidation', 'USD')[3]) > 100000);
    assert.ok(row('BuyingPower', 'USD'));
    assert.ok(row('EquityWithLoanValue', 'USD'));
    assert.ok(row('MaintMarginReq', 'USD'));
    assert.ok(row('UnrealizedPnL', 'BASE'));
    assert.ok(row('UnrealizedPnL', 'USD'));
    assert.ok(row('RealizedPnL', 'BASE'));
    ib.cancelAccountSummary(9001);

    // Contract details, and error 200 for an unknown symbol.
    const detailsDone = collectUntil(ib, EventName.contractDetails, EventName.contractDetailsEnd, (id) => id === 9002);
    ib.reqContractDetails(9002, AAPL);
    const details = await detailsDone;
    assert.equal(details.length, 1);
    assert.equal(details[0][1].contract.conId, 265598);
    assert.equal(details[0][1].contract.symbol, 'AAPL');
    assert.equal(details[0][1].longName, 'APPLE INC');
    const unknown = waitFor(ib, EventName.error, (err, code, reqId) => reqId === 9003);
    ib.reqContractDetails(9003, { ...AAPL, symbol: 'NOSUCH' });
    const [, code200] = await unknown;
    assert.equal(code200, 200);

    // A market order filled, with its execution and commission.
    const marketId = client.nextOrderId();
    const filled = waitFor(ib, EventName.orderStatus, (id, status) => id === marketId && status === 'Filled');
    const exec = waitFor(ib, EventName.execDetails, (reqId, contract, e) => e.orderId === marketId);
    const commission = waitFor(ib, EventName.commissionReport);
    const market = new MarketOrder(OrderAction.BUY, 5);
    market.orderRef = 'interop-ref-1';
    ib.placeOrder(marketId, AAPL, market);
    const [, , filledQty, remaining, avgPrice] = await filled;
    assert.equal(filledQty, 5);
    assert.equal(remaining, 0);
    assert.ok(avgPrice > 0);
    const [, execContract, execution] = await exec;
    assert.equal(execContract.symbol, 'AAPL');
    assert.equal(execution.shares, 5);
    assert.equal(execution.side, 'BOT');
    const [report] = await commission;
    assert.equal(report.execId, execution.execId);
    assert.ok(report.commission >= 1);

    // The filled order among the completed orders, as the library decodes them.
    const completed = collectUntil(ib, EventName.completedOrder, EventName.completedOrdersEnd);
    ib.reqCompletedOrders(false);
    const done = (await completed).find(([, order]) => order.orderRef === 'interop-ref-1');
    assert.ok(done, 'the filled order is listed');
    const [doneContract, doneOrder, doneState] = done;
    assert.equal(doneContract.symbol, 'AAPL');
    assert.equal(doneOrder.action, 'BUY');
    assert.equal(doneOrder.filledQuantity, 5);
    assert.equal(doneState.status, 'Filled');
    assert.equal(doneState.completedStatus, 'Filled');

    // A cash-quantity buy of fractional shares.
    const cashId = client.nextOrderId();
    const cashFilled = waitFor(ib, EventName.orderStatus, (id, status) => id === cashId && status === 'Filled');
    ib.placeOrder(cashId, NVDA, { action: OrderAction.BUY, orderType: 'MKT', totalQuantity: 0, cashQty: 100, tif: 'DAY', transmit: true });
    const [, , cashQty] = await cashFilled;
    assert.ok(cashQty > 0 && cashQty < 1, `fractional shares, got ${cashQty}`);
    const accounts = await control(sim, 'GET', '/accounts');
    const nvda = accounts[0].positions.find((p) => p.symbol === 'NVDA');
    assert.equal(nvda.quantity, cashQty);

    // Market data that moves with the price path.
    const typeSeen = waitFor(ib, EventName.marketDataType, (reqId) => reqId === 9004);
    const lastSeen = waitFor(ib, EventName.tickPrice, (reqId, type) => reqId === 9004 && type === 4);
    const bidSeen = waitFor(ib, EventName.tickPrice, (reqId, type) => reqId === 9004 && type === 1);
    ib.reqMktData(9004, AAPL, '', false, false);
    const [, mdType] = await typeSeen;
    assert.equal(mdType, 1);
    const [, , firstLast] = await lastSeen;
    assert.ok(firstLast > 0);
    await bidSeen;
    const moved = waitFor(ib, EventName.tickPrice, (reqId, type) => reqId === 9004 && type === 4);
    await control(sim, 'POST', '/market/advance', { steps: 2 });
    await moved;
    ib.cancelMktData(9004);

    // Historical bars.
    const bars = [];
    const barsDone = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no historical data')), 10000);
      ib.on(EventName.historicalData, (reqId, date, open, high, low, close, volume) => {
        if (reqId !== 9005) return;
        if (String(date).startsWith('finished')) {
          clearTimeout(timer);
          resolve();
        } else {
          bars.push({ date, open, high, low, close, volume });
        }
      });
    });
    ib.reqHistoricalData(9005, AAPL, '', '2 D', '5 mins', 'TRADES', 1, 1, false);
    await barsDone;
    assert.ok(bars.length >= 79, `bars: ${bars.length}`);
    for (const b of bars) {
      assert.ok(b.low <= Math.min(b.open, b.close) && b.high >= Math.max(b.open, b.close));
    }

    // The current time: the simulator's own clock (it starts inside regular hours).
    const timeSeen = waitFor(ib, EventName.currentTime);
    ib.reqCurrentTime();
    const [now] = await timeSeen;
    const clock = await control(sim, 'GET', '/clock');
    assert.ok(Math.abs(now - clock.unix) < 10, `currentTime ${now}, simulator clock ${clock.unix}`);

    assert.deepEqual(decodingErrors(errors), [], 'the library decoded every message');
    // The market order went without a time in force: TWS says it took DAY from the preset.
    assert.ok(errors.some((e) => e.reqId === marketId && e.code === 10349), 'the TIF preset notice');
    const unexpected = errors.filter((e) => e.reqId !== 9003 && e.code !== 10349);
    assert.deepEqual(unexpected, []);
  } finally {
    if (client) client.ib.disconnect();
    assert.equal(await stopSim(sim), 0);
  }
});

// How a field of a given kind reads on the TWS side, so "" and "0" of an int compare equal.
function normalise(kind, name, value) {
  const isMax = (v) => v === '' || Number(v) >= 1.7e308 || v === '2147483647';
  switch (kind) {
    case 'int':
      return value === '' ? 0 : Number.parseInt(value, 10);
    case 'int_max':
      return isMax(value) ? 'unset' : Number.parseInt(value, 10);
    case 'double':
      return value === '' ? 0 : Number(value);
    case 'double_max':
    case 'decimal':
      return isMax(value) ? 'unset' : Number(value);
    case 'bool':
      if (value === '') return name === 'transmit';  // the API's default for transmit is true
      return value === '1' || value === 'true';
    default:
      return value;
  }
}

// Fields in which the other library leaves the API's default unsent ("") where ours sends the
// default the reference client sends. TWS reads them the same way, so they do not count.
const DEFAULTS_LEFT_EMPTY_BY_PEER = new Map([
  ['displaySize', 0],      // 0 and unset both mean: no display size
  ['exemptCode', -1],      // the reference client's default; TWS reads the empty field as 0, also "none"
  ['auctionStrategy', 0],  // 0 is AUCTION_UNSET
]);

function compareOrders(peer, ours) {
  const differences = [];
  if (peer.decoded.length !== ours.decoded.length) {
    differences.push(`field count ${peer.decoded.length} vs ${ours.decoded.length}`);
  }
  const n = Math.min(peer.decoded.length, ours.decoded.length);
  for (let i = 0; i < n; i++) {
    const a = peer.decoded[i];
    const b = ours.decoded[i];
    if (a.name !== b.name) {
      differences.push(`#${i}: ${a.name} vs ${b.name}`);
      continue;
    }
    if (a.name === 'orderId') continue;
    const va = normalise(a.kind, a.name, a.value);
    const vb = normalise(b.kind, b.name, b.value);
    if (va === vb) continue;
    const allowed = DEFAULTS_LEFT_EMPTY_BY_PEER.get(a.name);
    if (allowed !== undefined && a.value === '' && vb === allowed) continue;
    differences.push(`${a.name}: peer '${a.value}' vs ours '${b.value}'`);
  }
  return differences;
}

test('market, limit, trailing and cash-quantity orders encode the same as our client library', async (t) => {
  if (!fs.existsSync(ORDERS_TOOL)) {
    t.skip(`${ORDERS_TOOL} is not built`);
    return;
  }
  const sim = await startSim(['--seed', '9']);
  let client;
  try {
    client = await connect(sim, 31);
    const { ib } = client;
    const peerIds = [client.nextOrderId(), client.nextOrderId(), client.nextOrderId(), client.nextOrderId()];
    const cash = new MarketOrder(OrderAction.BUY, 0);
    cash.cashQty = 60;
    cash.tif = 'DAY';
    const trailing = new TrailingStopOrder(OrderAction.SELL, 1, 2.5, undefined, true, undefined, 'GTC');
    const orders = [new MarketOrder(OrderAction.BUY, 1), new LimitOrder(OrderAction.BUY, 100.5, 1), trailing, cash];
    const lastSeen = waitFor(ib, EventName.openOrder, (id) => id === peerIds[3]);
    orders.forEach((o, i) => ib.placeOrder(peerIds[i], AAPL, o));
    await lastSeen;
    ib.disconnect();
    client = undefined;

    const out = await new Promise((resolve, reject) => {
      execFile(ORDERS_TOOL, [String(sim.port), '32'], { timeout: 30000 }, (err, stdout, stderr) => {
        if (err) reject(new Error(`${err.message}\n${stderr}`));
        else resolve(stdout);
      });
    });
    assert.match(out, /^PLACED \d+,\d+,\d+,\d+/);

    const received = await control(sim, 'GET', '/orders');
    const peer = received.filter((o) => o.client_id === 31);
    const ours = received.filter((o) => o.client_id === 32);
    assert.equal(peer.length, 4);
    assert.equal(ours.length, 4);
    const names = ['market', 'limit', 'trailing', 'cash quantity'];
    const report = [];
    for (let i = 0; i < 4; i++) {
      assert.equal(peer[i].server_version, ours[i].server_version);
      for (const d of compareOrders(peer[i], ours[i])) report.push(`${names[i]}: ${d}`);
      assert.notEqual(ours[i].outcome.startsWith('unreadable'), true, ours[i].outcome);
    }
    assert.deepEqual(report, [], report.join('\n'));
  } finally {
    if (client) client.ib.disconnect();
    await stopSim(sim);
  }
});
