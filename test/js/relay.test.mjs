// The local test relay, seen from a small client of its own (ws + https, trusting the test-only root CA).
// Needs no add-on: these tests check that the relay and the CONNECT proxy behave as the add-on's tests
// will assume, byte for byte.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import http from 'node:http';
import tls from 'node:tls';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import WebSocket from 'ws';
import { startRelay, CA_CERT_PATH } from '../relay/relay.mjs';
import { startConnectProxy } from '../relay/connect_proxy.mjs';
import { plainEnv } from './child_env.mjs';
import {
  SERVER_CLIENT_ID,
  decodeFrame,
  decodeRoomList,
  encodeError,
  encodeMessage,
  encodeRoomList,
  encodeLengthPrefix,
  Reader,
} from '../relay/frames.mjs';

const RELAY_CLI = fileURLToPath(new URL('../relay/relay.mjs', import.meta.url));
const hex = (s) => Buffer.from(s.replace(/\s+/g, ''), 'hex');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- a small independent client --------------------------------------------------------------------

function httpsGet(url, { ca, headers = {}, method = 'GET', createConnection } = {}) {
  return new Promise((resolve, reject) => {
    // A given connection is used as it is; otherwise a fresh one, so nothing stays open after the test.
    const how = createConnection ? { createConnection } : { agent: false };
    const req = https.request(url, { method, ca, headers, ...how }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

class Client {
  constructor(ws) {
    this.ws = ws;
    this.items = [];
    this.waiters = [];
    ws.on('message', (data, isBinary) => this.push(isBinary ? { type: 'binary', data: Buffer.from(data) } : { type: 'text' }));
    ws.on('ping', () => this.push({ type: 'ping' }));
    ws.on('pong', () => this.push({ type: 'pong' }));
    ws.on('close', (code) => this.push({ type: 'close', code }));
    ws.on('error', (error) => this.push({ type: 'error', error }));
  }

  push(item) {
    item.time = Date.now();
    const w = this.waiters.shift();
    if (w) w(item);
    else this.items.push(item);
  }

  // The next event on the socket (binary, text, ping, pong, close, error), or null after `ms`.
  next(ms = 3000) {
    if (this.items.length) return Promise.resolve(this.items.shift());
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        resolve(null);
      }, ms);
      const waiter = (item) => {
        clearTimeout(timer);
        resolve(item);
      };
      this.waiters.push(waiter);
    });
  }

  // The next binary message decoded as a frame, skipping what the add-on skips (text, ping, pong).
  async frame(ms = 3000) {
    for (;;) {
      const item = await this.next(ms);
      assert.ok(item, 'expected a frame, got nothing');
      if (item.type === 'binary') return { ...decodeFrame(item.data), raw: item.data, time: item.time };
      if (item.type === 'close' || item.type === 'error') assert.fail(`expected a frame, got ${item.type} ${item.code ?? item.error}`);
    }
  }

  async roomList(ms = 3000) {
    const f = await this.frame(ms);
    assert.equal(f.kind, 'message');
    assert.equal(f.from, SERVER_CLIENT_ID);
    this.id = f.to;
    this.list = decodeRoomList(f.data);
    return this.list;
  }

  send(from, to, data) {
    this.ws.send(encodeMessage(from, to, data));
  }

  close() {
    this.ws.terminate();
  }
}

function key() {
  return randomBytes(32);
}

// Opens a WebSocket to the relay. Resolves with a Client, or with { status } when the upgrade is refused.
function connect(relay, pathAndQuery) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(relay.wsUrl + pathAndQuery, { ca: relay.ca });
    const client = new Client(ws);
    ws.once('open', () => resolve(client));
    ws.once('unexpected-response', (req, res) => {
      res.resume();
      req.destroy();
      resolve({ status: res.statusCode });
    });
    ws.once('error', (e) => reject(e));
  });
}

function join(relay, roomId, k = key(), { op = 'ecdsa_keygen', t = 2, n = 2 } = {}) {
  return connect(relay, `/join_room/${roomId}/${k.toString('hex')}?op=${op}&s=ec&t=${t}&n=${n}&v=v1.0.3`).then((c) => {
    if (c instanceof Client) c.key = k;
    return c;
  });
}

async function fullRoom(relay, n, roomOpts) {
  const roomId = relay.createRoom(n, roomOpts);
  const clients = [];
  for (let i = 0; i < n; i++) clients.push(await join(relay, roomId, key(), { n }));
  for (const c of clients) await c.roomList();
  return { roomId, clients };
}

async function withRelay(t, options) {
  const relay = await startRelay(options);
  t.after(() => relay.close());
  return relay;
}

// ---- frame codec against the layouts -------------------------------------------------------------

describe('frame codec', () => {
  test('length prefixes are written in their shortest form', () => {
    const cases = [
      [0, '00'], [251, 'fb'], [252, 'fcfc'], [255, 'fcff'], [256, 'fd0001'], [300, 'fd2c01'],
      [65535, 'fdffff'], [65536, 'fe000001'], [1048575, 'feffff0f'], [4294967295, 'ffffffffff'],
    ];
    for (const [n, bytes] of cases) {
      assert.equal(encodeLengthPrefix(n).toString('hex'), bytes, `length ${n}`);
      assert.equal(new Reader(hex(bytes)).readLength(), n);
    }
    assert.throws(() => encodeLengthPrefix(4294967296), RangeError);
  });

  test('non-canonical and short length prefixes are refused', () => {
    for (const [bytes, kind] of [
      ['fcfb', 'InvalidVarIntEncoding'], ['fdff00', 'InvalidVarIntEncoding'], ['ff00000000', 'InvalidVarIntEncoding'],
      ['fc05', 'InvalidVarIntEncoding'], ['fd00', 'OutOfBounds'], ['', 'OutOfBounds'],
    ]) {
      assert.throws(() => new Reader(hex(bytes)).readLength(), (e) => e.kind === kind, bytes);
    }
  });

  test('message frames have the documented bytes', () => {
    const data48 = randomBytes(48);
    const f = encodeMessage(2, 5, data48);
    assert.equal(f.length, 54);
    assert.equal(f.subarray(0, 6).toString('hex'), '010200050030');
    assert.deepEqual(f.subarray(6), data48);
    assert.equal(encodeMessage(2, 5, hex('aabbcc')).toString('hex'), '010200050003aabbcc');
    assert.equal(encodeMessage(2, 5, Buffer.alloc(252)).subarray(5, 7).toString('hex'), 'fcfc');
    assert.equal(encodeMessage(2, 5, Buffer.alloc(300)).subarray(5, 8).toString('hex'), 'fd2c01');
    assert.equal(encodeMessage(2, 5, Buffer.alloc(251)).subarray(5, 6).toString('hex'), 'fb');
    assert.equal(encodeMessage(0x0102, 0xffff, Buffer.alloc(0)).toString('hex'), '010201ffff00');
    assert.throws(() => encodeMessage(0, 1, Buffer.alloc(0)), RangeError);
  });

  test('frames decode, and malformed ones are refused with the add-on texts', () => {
    const text = 'room is full'; // 12 bytes
    assert.deepEqual(decodeFrame(Buffer.concat([hex('000c'), Buffer.from(text)])), { kind: 'error', text });
    assert.deepEqual(encodeError(text), Buffer.concat([hex('000c'), Buffer.from(text)]));
    const m = decodeFrame(hex('01 0300 0400 02 abcd eeee')); // trailing bytes ignored
    assert.deepEqual([m.kind, m.from, m.to, m.data.toString('hex')], ['message', 3, 4, 'abcd']);
    for (const [bytes, message] of [
      ['', 'Out of bounds'],
      ['02', 'Invalid discriminant'],
      ['01 0000 0100 00', 'Zero value in a NonZero type'],
      ['01 0100 0000 00', 'Zero value in a NonZero type'],
      ['00 01 ff', 'Invalid utf8 string'],
      ['01 0100 0200 fc05', 'Invalid varint encoding'],
      ['01 0100 0200 05 0102', 'Out of bounds'],
      ['01 0100 02', 'Out of bounds'],
      ['00 05 41', 'Out of bounds'],
    ]) {
      assert.throws(() => decodeFrame(hex(bytes)), { name: 'FrameDecodeError', message }, bytes);
    }
  });

  test('room lists decode as the add-on reads them', () => {
    const keys = [1, 2, 3].map(() => randomBytes(32));
    const frame = encodeMessage(SERVER_CLIENT_ID, 3, encodeRoomList(keys.map((k, i) => [i + 1, k])));
    assert.equal(frame.subarray(0, 6).toString('hex'), '01ffff030067');
    assert.equal(frame.length, 6 + 103);
    const list = decodeRoomList(decodeFrame(frame).data);
    assert.deepEqual([...list.keys()], [1, 2, 3]);
    assert.deepEqual(list.get(2), keys[1]);

    const entry = (id, k) => Buffer.concat([Buffer.from([id & 0xff, id >> 8]), k]);
    const dup = decodeRoomList(Buffer.concat([hex('03'), entry(1, keys[0]), entry(1, keys[1]), entry(2, keys[2])]));
    assert.equal(dup.size, 2);
    assert.deepEqual(dup.get(1), keys[1]);
    assert.throws(() => decodeRoomList(Buffer.concat([hex('02'), entry(2, keys[0]), entry(1, keys[1])])), {
      message: 'Collection is not sorted',
    });
    assert.throws(() => decodeRoomList(Buffer.concat([hex('03'), entry(1, keys[0]), entry(2, keys[1])])), {
      message: 'Out of bounds',
    });
  });
});

// ---- room creation -------------------------------------------------------------------------------

describe('room creation over HTTPS', () => {
  test('creates a room and records the request', async (t) => {
    const relay = await withRelay(t);
    const res = await httpsGet(`${relay.url}/create_room/3`, { ca: relay.ca, headers: { Authorization: 'Bearer ' } });
    assert.equal(res.status, 200);
    assert.equal(res.headers['content-type'], 'text/plain; charset=utf-8');
    const id = res.body.toString();
    assert.match(id, /^[0-9a-f]{32}$/);
    assert.equal(relay.room(id).capacity, 3);
    assert.equal(relay.createRequests.length, 1);
    assert.equal(relay.createRequests[0].path, '/create_room/3');
    assert.equal(relay.createRequests[0].rawAuthorization, 'Bearer ', 'the untrimmed header value');
    assert.match(relay.createRequests[0].rawHead, /^GET \/create_room\/3 HTTP\/1\.1\r\n/);
    // localhost is in the certificate as well as 127.0.0.1: the name is checked against it, on a connection to
    // 127.0.0.1, where the relay listens (localhost may resolve to ::1 first, as Debian's /etc/hosts has it).
    const viaName = await httpsGet(`https://localhost:${relay.port}/create_room/8192`, {
      ca: relay.ca,
      createConnection: () => tls.connect({ host: '127.0.0.1', port: relay.port, servername: 'localhost', ca: relay.ca }),
    });
    assert.equal(viaName.status, 200);
    assert.equal(relay.room(viaName.body.toString()).capacity, 8192);
  });

  test('refuses bad requests', async (t) => {
    const relay = await withRelay(t);
    for (const [p, method, status] of [
      ['/create_room/0', 'GET', 400], ['/create_room/03', 'GET', 400], ['/create_room/8193', 'GET', 400],
      ['/create_room/x', 'GET', 400], ['/create_room/', 'GET', 400], ['/create_room/2', 'POST', 405],
      ['/other', 'GET', 404], ['/create_room/2/3', 'GET', 404],
    ]) {
      const res = await httpsGet(relay.url + p, { ca: relay.ca, method });
      assert.equal(res.status, status, `${method} ${p}`);
    }
    assert.equal(relay.rooms.size, 0);
  });

  test('a required token must come as the bearer token, empty tokens included', async (t) => {
    const relay = await withRelay(t, { token: 's3cret' });
    const get = (headers) => httpsGet(`${relay.url}/create_room/2`, { ca: relay.ca, headers });
    assert.equal((await get({})).status, 401);
    assert.equal((await get({ Authorization: 'Bearer wrong' })).status, 401);
    assert.equal((await get({ Authorization: 's3cret' })).status, 401);
    assert.equal((await get({ Authorization: 'Bearer s3cret' })).status, 200);
    relay.setToken('');
    assert.equal((await get({})).status, 401);
    assert.equal((await get({ Authorization: 'Bearer ' })).status, 200);
  });

  test('fault switches: server errors N times, client errors, bodies and charsets', async (t) => {
    const relay = await withRelay(t, { faults: { createRoom: { failTimes: 2, failStatus: 502 } } });
    const get = () => httpsGet(`${relay.url}/create_room/2`, { ca: relay.ca });
    assert.deepEqual([(await get()).status, (await get()).status, (await get()).status], [502, 502, 200]);
    assert.equal(relay.rooms.size, 1, 'only the answered request makes a room');

    relay.setFaults({ createRoom: { failTimes: Infinity } });
    for (let i = 0; i < 3; i++) assert.equal((await get()).status, 503);

    relay.setFaults({ createRoom: { status: 404 } });
    assert.equal((await get()).status, 404);

    relay.setFaults({ createRoom: { body: (id) => `"${id}"` } });
    const quoted = await get();
    assert.match(quoted.body.toString(), /^"[0-9a-f]{32}"$/);

    relay.setFaults({ createRoom: { body: '0123456789ABCDEF0123456789ABCDEF', encoding: 'utf16le-bom', contentType: 'text/plain' } });
    const u16 = await get();
    assert.equal(u16.headers['content-type'], 'text/plain');
    assert.equal(u16.body.length, 66);
    assert.equal(u16.body.subarray(0, 4).toString('hex'), 'fffe3000');
    assert.equal(new TextDecoder('utf-16le').decode(u16.body), '0123456789ABCDEF0123456789ABCDEF');

    relay.setFaults({ createRoom: { encoding: 'utf16be-bom' } });
    const be = await get();
    assert.equal(be.body.subarray(0, 2).toString('hex'), 'feff');
    assert.match(new TextDecoder('utf-16be').decode(be.body), /^[0-9a-f]{32}$/);

    relay.setFaults({ createRoom: { encoding: 'latin1', body: 'caf\u00e9', contentType: 'text/plain; charset=iso-8859-1' } });
    const l1 = await get();
    assert.equal(l1.headers['content-type'], 'text/plain; charset=iso-8859-1');
    assert.equal(l1.body.toString('hex'), '636166e9');
  });
});

// ---- joining and the room list ---------------------------------------------------------------------

describe('joining a room', () => {
  for (const n of [2, 3]) {
    test(`${n} clients each get the room list once the room is full`, async (t) => {
      const relay = await withRelay(t);
      const roomId = relay.createRoom(n);
      const clients = [];
      for (let i = 0; i < n; i++) {
        clients.push(await join(relay, roomId, key(), { op: 'ecdsa_sign', t: 2, n }));
        if (i < n - 1) assert.equal(await clients[i].next(100), null, 'nothing before the room is full');
      }
      const seen = new Set();
      for (const c of clients) {
        const list = await c.roomList();
        assert.equal(list.size, n);
        assert.deepEqual([...list.keys()], [...list.keys()].sort((a, b) => a - b));
        assert.deepEqual(list.get(c.id), c.key, 'own key under own ClientId');
        for (const other of clients) assert.ok([...list.values()].some((k) => k.equals(other.key)));
        seen.add(c.id);
        t.after(() => c.close());
      }
      assert.equal(seen.size, n, 'distinct ClientIds');
      const joinRec = relay.joins.find((j) => j.clientId === clients[0].id);
      assert.deepEqual(joinRec.query, { op: 'ecdsa_sign', s: 'ec', t: '2', n: String(n), v: 'v1.0.3' });
      assert.ok(relay.room(roomId).ready);
    });
  }

  test('joins that cannot be served get an error frame, unknown paths a 404', async (t) => {
    const relay = await withRelay(t);
    const { roomId, clients } = await fullRoom(relay, 2);
    t.after(() => clients.forEach((c) => c.close()));

    const refusals = [
      [`/join_room/${roomId}/${key().toString('hex')}?op=ecdsa_keygen&s=ec&t=2&n=2&v=v1.0.3`, 'Room is full'],
      [`/join_room/${'0'.repeat(32)}/${key().toString('hex')}?op=ecdsa_keygen&s=ec&t=2&n=2&v=v1.0.3`, 'Room not found'],
      [`/join_room/${roomId.toUpperCase()}/${key().toString('hex')}?op=a&s=ec&t=2&n=2&v=v1.0.3`, 'Invalid room id'],
      [`/join_room/${roomId}/${key().toString('hex').slice(2)}?op=a&s=ec&t=2&n=2&v=v1.0.3`, 'Invalid public key'],
      [`/join_room/${roomId}/${key().toString('hex')}?s=ec&op=a&t=2&n=2&v=v1.0.3`, 'Invalid join query'],
      [`/join_room/${roomId}/${key().toString('hex')}?op=a&s=ec&t=2&n=2&v=v1.0.2`, 'Invalid join query'],
      [`/join_room/${roomId}/${key().toString('hex')}`, 'Invalid join query'],
    ];
    for (const [p, text] of refusals) {
      const c = await connect(relay, p);
      const f = await c.frame();
      assert.deepEqual([f.kind, f.text], ['error', text], p);
      assert.equal((await c.next()).type, 'close');
    }
    assert.deepEqual(await connect(relay, `/nowhere/${roomId}`), { status: 404 });
  });

  test('a key cannot join twice, and a client leaving before the room is full frees its place', async (t) => {
    const relay = await withRelay(t);
    const roomId = relay.createRoom(2);
    const a = await join(relay, roomId);
    const again = await join(relay, roomId, a.key);
    assert.equal((await again.frame()).text, 'Public key already in the room');
    a.close();
    await sleep(50);
    const b = await join(relay, roomId);
    const c = await join(relay, roomId);
    t.after(() => [b, c].forEach((x) => x.close()));
    const list = await b.roomList();
    await c.roomList();
    assert.deepEqual([...list.keys()], [2, 3], 'ClientIds are not handed out twice');
    assert.deepEqual([b.id, c.id], [2, 3]);
  });

  test('chosen ClientIds and automatic rooms', async (t) => {
    const relay = await withRelay(t, { autoCreateRooms: true, clientIds: [700, 9, 65534] });
    const roomId = randomBytes(16).toString('hex');
    const cs = [];
    for (let i = 0; i < 3; i++) cs.push(await join(relay, roomId, key(), { n: 3 }));
    t.after(() => cs.forEach((c) => c.close()));
    for (const c of cs) await c.roomList();
    assert.deepEqual(cs.map((c) => c.id), [700, 9, 65534]);
    assert.deepEqual([...cs[0].list.keys()], [9, 700, 65534]);
  });
});

// ---- forwarding ------------------------------------------------------------------------------------

describe('forwarding', () => {
  test('frames reach their receiver with the true sender, in order per pair', async (t) => {
    const relay = await withRelay(t);
    const { clients } = await fullRoom(relay, 3);
    t.after(() => clients.forEach((c) => c.close()));
    const [a, b, c] = clients;
    const big = randomBytes(70000);
    for (let i = 0; i < 20; i++) {
      a.send(a.id, b.id, Buffer.from([i]));
      c.send(c.id, b.id, Buffer.from([100 + i]));
    }
    a.send(a.id, c.id, big);
    const fromA = [];
    const fromC = [];
    for (let i = 0; i < 40; i++) {
      const f = await b.frame();
      assert.equal(f.to, b.id);
      (f.from === a.id ? fromA : fromC).push(f.data[0]);
      assert.ok(f.from === a.id || f.from === c.id);
    }
    assert.deepEqual(fromA, [...Array(20).keys()]);
    assert.deepEqual(fromC, [...Array(20).keys()].map((i) => 100 + i));
    const g = await c.frame();
    assert.deepEqual([g.from, g.to], [a.id, c.id]);
    assert.ok(g.data.equals(big));
    assert.equal(await b.next(50), null);
  });

  test('the relay re-writes frames: trailing bytes are dropped, empty payloads pass', async (t) => {
    const relay = await withRelay(t);
    const { clients: [a, b] } = await fullRoom(relay, 2);
    t.after(() => [a, b].forEach((c) => c.close()));
    a.ws.send(Buffer.concat([encodeMessage(a.id, b.id, hex('beef')), hex('00112233')]));
    a.send(a.id, b.id, Buffer.alloc(0));
    assert.deepEqual((await b.frame()).raw, encodeMessage(a.id, b.id, hex('beef')));
    assert.equal((await b.frame()).raw.length, 6);
  });

  test('frames the relay cannot forward get an error frame and go nowhere', async (t) => {
    const relay = await withRelay(t);
    const { clients: [a, b] } = await fullRoom(relay, 2);
    t.after(() => [a, b].forEach((c) => c.close()));
    const cases = [
      [encodeMessage(b.id, b.id, hex('01')), `Invalid sender ClientId(${b.id})`],
      [encodeMessage(a.id, 77, hex('01')), 'Unknown recipient ClientId(77)'],
      [encodeMessage(a.id, SERVER_CLIENT_ID, hex('01')), 'Unknown recipient ClientId(65535)'],
      [hex('02'), 'Invalid frame: Invalid discriminant'],
      [hex(''), 'Invalid frame: Out of bounds'],
      [hex('01 0100 0200 05 00'), 'Invalid frame: Out of bounds'],
      [encodeError('hi'), 'Clients may not send error frames'],
    ];
    for (const [bytes, text] of cases) {
      a.ws.send(bytes);
      const f = await a.frame();
      assert.deepEqual([f.kind, f.text], ['error', text]);
    }
    a.ws.send('text frames are ignored');
    assert.equal(await a.next(50), null);
    assert.equal(await b.next(50), null, 'nothing was forwarded');
  });

  test('a frame sent before the room is ready is refused', async (t) => {
    const relay = await withRelay(t);
    const roomId = relay.createRoom(2);
    const a = await join(relay, roomId);
    t.after(() => a.close());
    a.send(1, 1, hex('00'));
    assert.equal((await a.frame()).text, 'Room is not ready');
  });

  test('frames to a client that has left are dropped without an error', async (t) => {
    const relay = await withRelay(t);
    const { roomId, clients: [a, b, c] } = await fullRoom(relay, 3);
    t.after(() => [a, c].forEach((x) => x.close()));
    b.ws.close();
    await sleep(50);
    a.send(a.id, b.id, hex('01'));
    a.send(a.id, c.id, hex('02'));
    assert.equal((await c.frame()).data.toString('hex'), '02');
    assert.equal(await a.next(50), null);
    assert.deepEqual(relay.rooms.get(roomId).forwarded.map((r) => r.delivered), [false, true]);
  });
});

// ---- fault switches ----------------------------------------------------------------------------------

describe('fault switches', () => {
  test('closeAfterFrames closes normally or drops the connection after K frames', async (t) => {
    const relay = await withRelay(t);
    // K = 0: closed right after the join, nothing sent
    const r0 = relay.createRoom(1, { faults: { closeAfterFrames: 0 } });
    const c0 = await join(relay, r0);
    assert.deepEqual([(await c0.next()).type], ['close']);

    // K = 2 sent: the room list and one forwarded frame, then a normal close (code 1000)
    const { clients: [a, b] } = await fullRoom(relay, 2, { faults: { closeAfterFrames: { frames: 2, clients: [2] } } });
    t.after(() => a.close());
    a.send(a.id, b.id, hex('aa'));
    a.send(a.id, b.id, hex('bb'));
    assert.equal((await b.frame()).data.toString('hex'), 'aa');
    assert.deepEqual(await b.next().then((i) => [i.type, i.code]), ['close', 1000]);
    assert.equal(a.ws.readyState, WebSocket.OPEN, 'only the chosen client is closed');

    // terminate: the TCP connection is dropped without a close frame (1006)
    const { clients: [d, e] } = await fullRoom(relay, 2, { faults: { closeAfterFrames: { frames: 1, how: 'terminate' } } });
    for (const c of [d, e]) assert.deepEqual(await c.next().then((i) => [i.type, i.code]), ['close', 1006]);

    // received: after K frames from the client; the K-th still goes through
    const { clients: [f, g] } = await fullRoom(relay, 2, { faults: { closeAfterFrames: { frames: 2, direction: 'received', clients: [1] } } });
    t.after(() => g.close());
    f.send(f.id, g.id, hex('01'));
    f.send(f.id, g.id, hex('02'));
    f.send(f.id, g.id, hex('03'));
    assert.equal((await g.frame()).data.toString('hex'), '01');
    assert.equal((await g.frame()).data.toString('hex'), '02');
    assert.equal((await f.next()).type, 'close');
    assert.equal(await g.next(100), null);
  });

  test('delayMs holds frames and keeps the order of each pair', async (t) => {
    const relay = await withRelay(t);
    const { roomId, clients: [a, b] } = await fullRoom(relay, 2, { faults: { delayMs: 250 } });
    t.after(() => [a, b].forEach((c) => c.close()));
    const sent = Date.now();
    a.send(a.id, b.id, hex('01'));
    const f = await b.frame();
    assert.ok(f.time - sent >= 240, `delayed ${f.time - sent} ms`);

    relay.setRoomFaults(roomId, { delayMs: [0, 40] });
    for (let i = 0; i < 60; i++) a.send(a.id, b.id, Buffer.from([i]));
    const got = [];
    for (let i = 0; i < 60; i++) got.push((await b.frame()).data[0]);
    assert.deepEqual(got, [...Array(60).keys()]);

    // switched off at runtime: frames flow at once again
    relay.setRoomFaults(roomId, {});
    const t0 = Date.now();
    a.send(a.id, b.id, hex('ff'));
    assert.ok((await b.frame()).time - t0 < 200);
  });

  test('corrupt flips one byte of chosen forwarded frames', async (t) => {
    const relay = await withRelay(t, { faults: { corrupt: { skip: 1, count: 1, xor: 0x80 } } });
    const { roomId, clients: [a, b] } = await fullRoom(relay, 2);
    t.after(() => [a, b].forEach((c) => c.close()));
    const payload = hex('00112233');
    for (let i = 0; i < 3; i++) a.send(a.id, b.id, payload);
    const got = [];
    for (let i = 0; i < 3; i++) got.push((await b.frame()).data.toString('hex'));
    assert.deepEqual(got, ['00112233', '001122b3', '00112233']);
    assert.deepEqual(relay.rooms.get(roomId).forwarded.map((r) => r.corrupted), [false, true, false]);

    // region 'frame': the header can be hit too, here the low byte of `from`
    relay.setRoomFaults(roomId, { corrupt: { region: 'frame', offset: 1, xor: 0x04 } });
    a.send(a.id, b.id, payload);
    const f = await b.frame();
    assert.equal(f.from, a.id ^ 0x04);
  });

  const roomListModes = [
    ['short', (f) => assert.throws(() => decodeRoomList(f.data), { message: 'Out of bounds' })],
    ['truncated', (f) => assert.throws(() => decodeRoomList(f.data), { message: 'Out of bounds' })],
    ['unsorted', (f) => assert.throws(() => decodeRoomList(f.data), { message: 'Collection is not sorted' })],
    ['duplicate', (f) => assert.equal(decodeRoomList(f.data).size, 2)],
    ['zero-id', (f) => assert.throws(() => decodeRoomList(f.data), { message: 'Zero value in a NonZero type' })],
    ['empty', (f) => assert.equal(decodeRoomList(f.data).size, 0)],
    ['non-minimal-count', (f) => assert.throws(() => decodeRoomList(f.data), { message: 'Invalid varint encoding' })],
    ['missing-self', (f) => assert.deepEqual([...decodeRoomList(f.data).keys()].includes(f.to), false)],
    ['wrong-key', (f, c) => {
      const l = decodeRoomList(f.data);
      assert.equal(l.size, 3);
      assert.ok(l.get(c.id).equals(c.key), 'own key intact');
      assert.equal([...l.entries()].filter(([id, k]) => id !== c.id && !c.others.some((o) => o.equals(k))).length, 1);
    }],
    ['extra-entry', (f) => assert.equal(decodeRoomList(f.data).size, 4)],
    ['trailing', (f) => assert.equal(decodeRoomList(f.data).size, 3)],
    ['from-client', (f) => assert.notEqual(f.from, SERVER_CLIENT_ID)],
    ['error-frame', (f) => assert.equal(f.kind, 'error')],
  ];
  test('roomList sends the chosen bad room list', async (t) => {
    const relay = await withRelay(t);
    for (const [mode, check] of roomListModes) {
      const roomId = relay.createRoom(3, { faults: { roomList: mode } });
      const cs = [];
      for (let i = 0; i < 3; i++) cs.push(await join(relay, roomId));
      for (const c of cs) {
        c.others = cs.filter((o) => o !== c).map((o) => o.key);
        c.id = relay.joins.find((j) => j.roomId === roomId && j.key === c.key.toString('hex')).clientId;
        const f = await c.frame();
        if (mode !== 'error-frame') assert.equal(f.to, c.id, mode);
        await check(f, c);
        c.close();
      }
    }
    // undecodable: variant index 2
    const roomId = relay.createRoom(1, { faults: { roomList: 'undecodable' } });
    const u = await join(relay, roomId);
    const item = await u.next();
    assert.throws(() => decodeFrame(item.data), { message: 'Invalid discriminant' });
    u.close();
  });

  test('custom room lists, chosen receivers, a prelude the client must skip, and a delay', async (t) => {
    const relay = await withRelay(t);
    const custom = relay.createRoom(2, { faults: { roomList: { data: hex('01 0900') } , roomListClients: [2] } });
    const [a, b] = [await join(relay, custom), await join(relay, custom)];
    assert.equal(decodeRoomList((await a.frame()).data).size, 2, 'client 1 gets the true list');
    const bad = await b.frame();
    assert.throws(() => decodeRoomList(bad.data), { message: 'Out of bounds' });
    [a, b].forEach((c) => c.close());

    const prelude = relay.createRoom(1, { faults: { roomListPrelude: ['text', 'ping', 'pong'], roomListDelayMs: 120 } });
    const t0 = Date.now();
    const c = await join(relay, prelude);
    t.after(() => c.close());
    const kinds = [];
    for (let i = 0; i < 4; i++) kinds.push((await c.next()).type);
    assert.deepEqual(kinds, ['text', 'ping', 'pong', 'binary']);
    assert.ok(Date.now() - t0 >= 110);
  });

  test('silentAfterUpgrade accepts the WebSocket and then says nothing', async (t) => {
    const relay = await withRelay(t, { faults: { silentAfterUpgrade: true } });
    const roomId = relay.createRoom(2);
    const a = await join(relay, roomId);
    const b = await join(relay, roomId);
    t.after(() => [a, b].forEach((c) => c.close()));
    a.send(1, 2, hex('01'));
    assert.equal(await a.next(200), null);
    assert.equal(await b.next(1), null);
    assert.equal(relay.room(roomId).ready, false);
  });

  test('silentAfterTls completes the TLS handshake, then answers neither a request nor an upgrade', async (t) => {
    const relay = await withRelay(t, { faults: { silentAfterTls: true } });
    const heads = [
      'GET /create_room/2 HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer \r\n\r\n',
      `GET /join_room/${'00'.repeat(16)}/${'11'.repeat(32)}?op=ecdsa_keygen&s=ec&t=2&n=2&v=v1.0.3 HTTP/1.1\r\n` +
        'Host: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n',
    ];
    for (const head of heads) {
      const socket = tls.connect({ host: '127.0.0.1', port: relay.port, servername: 'localhost', ca: relay.ca });
      t.after(() => socket.destroy());
      await new Promise((resolve, reject) => socket.once('secureConnect', resolve).once('error', reject));
      let received = 0;
      socket.on('data', (d) => { received += d.length; });
      socket.write(head);
      await sleep(300);
      assert.equal(received, 0);
      assert.equal(socket.destroyed, false);
    }
    assert.equal(relay.createRequests.length, 1);
    assert.equal(relay.createRequests[0].silent, true);
    assert.equal(relay.joins.length, 1);
    assert.equal(relay.joins[0].silent, true);
  });

  test('rejectUpgrade refuses the WebSocket a number of times, then lets it through', async (t) => {
    const relay = await withRelay(t);
    const roomId = relay.createRoom(1);
    relay.setRoomFaults(roomId, { rejectUpgrade: { status: 404, times: 2 } });
    const k = key();
    assert.deepEqual(await join(relay, roomId, k), { status: 404 });
    assert.deepEqual(await join(relay, roomId, k), { status: 404 });
    const c = await join(relay, roomId, k, { n: 1 });
    t.after(() => c.close());
    assert.equal((await c.roomList()).size, 1);
    assert.deepEqual(relay.joins.map((j) => j.refused), ['HTTP 404', 'HTTP 404', null]);
  });

  test('global faults apply to every room, a room\'s own faults override them', async (t) => {
    const relay = await withRelay(t, { faults: { roomList: 'empty' } });
    const plain = relay.createRoom(1);
    const own = relay.createRoom(1, { faults: { roomList: undefined } });
    const p = await join(relay, plain);
    const o = await join(relay, own);
    t.after(() => [p, o].forEach((c) => c.close()));
    assert.equal(decodeRoomList((await p.frame()).data).size, 0);
    assert.equal(decodeRoomList((await o.frame()).data).size, 1);
  });
});

// ---- the CONNECT proxy -------------------------------------------------------------------------------

function connectThrough(proxy, target, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: proxy.host, port: proxy.port, method: 'CONNECT', path: target, headers, agent: false });
    req.once('connect', (res, socket) => resolve({ status: res.statusCode, headers: res.headers, socket }));
    req.once('error', reject);
    req.end();
  });
}

describe('CONNECT proxy', () => {
  test('tunnels TLS to the relay with Basic credentials and records what it saw', async (t) => {
    const relay = await withRelay(t);
    const proxy = await startConnectProxy({ auth: { username: 'user', password: 'p:ss' } });
    t.after(() => proxy.close());
    const target = `localhost:${relay.port}`;

    const denied = await connectThrough(proxy, target);
    assert.equal(denied.status, 407);
    assert.equal(denied.headers['proxy-authenticate'], 'Basic realm="test proxy"');
    denied.socket.destroy();
    const wrong = await connectThrough(proxy, target, { 'Proxy-Authorization': `Basic ${Buffer.from('user:nope').toString('base64')}` });
    assert.equal(wrong.status, 407);
    wrong.socket.destroy();

    const auth = `Basic ${Buffer.from('user:p:ss').toString('base64')}`;
    const ok = await connectThrough(proxy, target, { 'Proxy-Authorization': auth });
    assert.equal(ok.status, 200);
    const res = await httpsGet(`https://localhost:${relay.port}/create_room/2`, {
      ca: relay.ca,
      headers: { Authorization: 'Bearer tok' },
      createConnection: () => tls.connect({ socket: ok.socket, servername: 'localhost', ca: relay.ca }),
    });
    assert.equal(res.status, 200);
    assert.match(res.body.toString(), /^[0-9a-f]{32}$/);

    assert.deepEqual(proxy.requests.map((r) => [r.method, r.target, r.authorized, r.status]), [
      ['CONNECT', target, false, 407],
      ['CONNECT', target, false, 407],
      ['CONNECT', target, true, 200],
    ]);
    assert.equal(proxy.requests[2].headers['proxy-authorization'], auth);
    while (proxy.requests[2].bytesToTarget === undefined) await sleep(10);
    assert.ok(proxy.requests[2].bytesToTarget > 0 && proxy.requests[2].bytesFromTarget > 0, 'the bytes went through the tunnel');
    assert.equal(relay.createRequests[0].headers.authorization, 'Bearer tok', 'the tunnel carries the request unchanged');
  });

  test('refuses targets off this machine, plain requests and, on demand, everything', async (t) => {
    const proxy = await startConnectProxy();
    t.after(() => proxy.close());
    for (const [target, status] of [['relay.example.invalid:443', 403], ['10.0.0.1:443', 403], ['nonsense', 400]]) {
      const r = await connectThrough(proxy, target);
      assert.equal(r.status, status, target);
      r.socket.destroy();
    }
    const plain = await new Promise((resolve, reject) => {
      http.get({ host: proxy.host, port: proxy.port, path: 'http://127.0.0.1:1/', agent: false }, (res) => {
        res.resume();
        resolve(res.statusCode);
      }).on('error', reject);
    });
    assert.equal(plain, 405);
    assert.ok(proxy.requests.every((r) => r.authorized), 'no credentials asked for');

    const refusing = await startConnectProxy({ reject: 502 });
    t.after(() => refusing.close());
    const r = await connectThrough(refusing, '127.0.0.1:9');
    assert.equal(r.status, 502);
    r.socket.destroy();
  });
});

// ---- the command line ------------------------------------------------------------------------------

describe('command line', () => {
  test('prints its port, takes control commands on stdin, and stops on SIGTERM', async () => {
    const child = spawn(process.execPath, [RELAY_CLI, '--port', '0', '--control', '--faults', '{"createRoom":{"failTimes":1}}'], {
      env: plainEnv(),
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const lines = [];
    let waiting = null;
    let buf = '';
    child.stdout.on('data', (d) => {
      buf += d;
      let i;
      while ((i = buf.indexOf('\n')) >= 0) {
        lines.push(JSON.parse(buf.slice(0, i)));
        buf = buf.slice(i + 1);
        waiting?.();
      }
    });
    const line = async () => {
      while (!lines.length) await new Promise((r) => (waiting = r));
      return lines.shift();
    };
    const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
    try {
      const info = await line();
      assert.equal(info.host, '127.0.0.1');
      assert.equal(info.url, `https://127.0.0.1:${info.port}`);
      assert.equal(info.hostAddress, `127.0.0.1:${info.port}`);
      assert.equal(info.ca, CA_CERT_PATH);
      const ca = (await import('node:fs')).readFileSync(info.ca);
      assert.equal((await httpsGet(`${info.url}/create_room/2`, { ca })).status, 503);
      assert.equal((await httpsGet(`${info.url}/create_room/2`, { ca })).status, 200);

      child.stdin.write(`${JSON.stringify({ cmd: 'createRoom', n: 2, id: 'ab'.repeat(16) })}\n`);
      assert.deepEqual(await line(), { ok: true, room: 'ab'.repeat(16) });
      child.stdin.write(`${JSON.stringify({ cmd: 'setFaults', faults: { createRoom: { failTimes: 'Infinity', failStatus: 500 } } })}\n`);
      assert.deepEqual(await line(), { ok: true });
      assert.equal((await httpsGet(`${info.url}/create_room/2`, { ca })).status, 500);
      child.stdin.write('{"cmd":"nope"}\n');
      assert.equal((await line()).ok, false);
    } finally {
      child.kill('SIGTERM');
    }
    assert.deepEqual(await exited, { code: 0, signal: null });
  });

  test('--exit-on-stdin-close ends the relay with its parent', async () => {
    const child = spawn(process.execPath, [RELAY_CLI, '--port', '0', '--exit-on-stdin-close'],
      { env: plainEnv(), stdio: ['pipe', 'pipe', 'inherit'] });
    const exited = new Promise((r) => child.once('exit', (code) => r(code)));
    await new Promise((r) => child.stdout.once('data', r));
    child.stdin.end();
    assert.equal(await exited, 0);
  });
});

test('the relay listens on loopback only', async () => {
  await assert.rejects(startRelay({ host: '0.0.0.0' }), /loopback only/);
});

test('close() ends every connection, so the process can exit', async () => {
  const relay = await startRelay();
  const roomId = relay.createRoom(3);
  const a = await join(relay, roomId);
  await relay.close();
  assert.equal((await a.next()).type, 'close');
  await relay.close(); // twice is harmless
});
