#!/usr/bin/env node
// A local relay server for tests and the demo: rooms created over HTTPS, joined over TLS WebSockets,
// frames forwarded between the clients of a room by ClientId. It listens on loopback only and serves the
// test-only certificate of test/fixtures/tls, so clients must trust test-only-root-ca.crt.
//
//   GET /create_room/{n}                               -> 200, body: new room id (32 lower-case hex digits)
//   wss /join_room/{room id}/{own key hex}?op=..&s=ec&t=..&n=..&v=v1.0.3
//        when the room holds n clients, each gets the room list (from 65535, to its own ClientId);
//        then Message frames are forwarded to their `to`, stamped with the sender's ClientId.
//
// Fault switches (options.faults, relay.setFaults, relay.setRoomFaults) let tests break each step on
// purpose; see FAULTS below. Library use: `await startRelay(options)`; command line: see main().

import { EventEmitter } from 'node:events';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { WebSocketServer } from 'ws';
import {
  SERVER_CLIENT_ID,
  KEY_LENGTH,
  decodeFrame,
  encodeError,
  encodeMessage,
  encodeRoomList,
  encodeRoomListRaw,
  encodeLengthPrefix,
} from './frames.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const TLS_DIR = path.resolve(here, '../fixtures/tls');
export const CA_CERT_PATH = path.join(TLS_DIR, 'test-only-root-ca.crt');
export const SERVER_CERT_PATH = path.join(TLS_DIR, 'test-only-localhost.crt');
export const SERVER_KEY_PATH = path.join(TLS_DIR, 'test-only-localhost.key');

export const MAX_ROOM_SIZE = 8192;
const JOIN_PATH = /^\/join_room\/([^/?]*)\/([^/?]*)$/;
const STRICT_QUERY = /^op=([a-z0-9_]+)&s=ec&t=(0|[1-9][0-9]*)&n=(0|[1-9][0-9]*)&v=v1\.0\.3$/;

// FAULTS: every switch is optional. Global faults (options.faults, setFaults) apply to every room; a room's
// own faults (setRoomFaults, createRoom(n, { faults })) override them switch by switch.
//
// WebSocket side (global or per room):
//   rejectUpgrade: { status = 503, times = Infinity }  refuse the WebSocket upgrade with that HTTP status
//   silentAfterUpgrade: true        accept the WebSocket, then send nothing at all and ignore its frames
//   silentAfterTls: true            (global only) complete the TLS handshake, then answer nothing: room
//                                   requests and upgrades are recorded (createRequests, joins) but never
//                                   answered, as a relay whose process has stopped mid-connection
//   closeAfterFrames: K | { frames: K, direction = 'sent' | 'received', clients?: [ClientId], how = 'close' | 'terminate' }
//                                   close the client once K frames were sent to it (room list included;
//                                   K = 0 closes right after the join) or received from it (the K-th is
//                                   still forwarded); 'close' is a normal close handshake, 'terminate' a
//                                   dropped TCP connection
//   delayMs: ms | [min, max]        hold every forwarded frame that long; order per sender->receiver pair kept
//   roomListDelayMs: ms             hold the room list that long after the room is full
//   corrupt: { offset = -1, xor = 0x01, skip = 0, count = Infinity, from?, to?, region = 'data' | 'frame' }
//                                   flip bits of one byte of forwarded frames (negative offsets count from
//                                   the end); `skip` matching frames pass untouched first
//   roomList: a mode name, { data: bytes } (room list bytes), { frame: bytes } (whole first frame) or
//             a function ({ room, client, entries }) -> frame bytes. Modes:
//             'short' (count says n, only n-1 entries), 'truncated' (last key cut short), 'unsorted',
//             'duplicate' (second entry repeats the first id), 'zero-id', 'empty', 'non-minimal-count',
//             'missing-self', 'wrong-key' (another client's key altered), 'extra-entry' (an unknown
//             client added), 'trailing' (junk after the entries), 'from-client' (sent from a ClientId, not
//             65535), 'error-frame' (an Error frame instead), 'undecodable' (variant index 2)
//   roomListClients: [ClientId]     only these clients get the faulty room list (default: all)
//   roomListPrelude: ['text' | 'ping' | 'pong']  sent before the room list; clients must skip them
//
// HTTPS room creation (global only):
//   createRoom: { failTimes = 0, failStatus = 503, status, body, encoding = 'utf8', contentType }
//     failTimes answers failStatus that many times, then succeeds (Infinity: always); `status` answers
//     that status every time (e.g. 401, 404); `body` replaces the room id (string, bytes, or
//     roomId => string); `encoding` is one of utf8, utf8-bom, utf16le, utf16be, utf16le-bom,
//     utf16be-bom, latin1; `contentType` replaces 'text/plain; charset=utf-8'.

const noop = () => {};

function loadPem(value, fallbackPath) {
  if (value === undefined) return readFileSync(fallbackPath);
  if (Buffer.isBuffer(value) || String(value).includes('-----BEGIN')) return value;
  return readFileSync(value);
}

function isLoopback(host) {
  return host === 'localhost' || host === '::1' || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

function randomRoomId() {
  return randomBytes(16).toString('hex');
}

function encodeBody(text, encoding) {
  if (Buffer.isBuffer(text) || text instanceof Uint8Array) return Buffer.from(text);
  const swap = (b) => {
    const out = Buffer.from(b);
    out.swap16();
    return out;
  };
  switch (encoding ?? 'utf8') {
    case 'utf8':
      return Buffer.from(text, 'utf8');
    case 'utf8-bom':
      return Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(text, 'utf8')]);
    case 'utf16le':
      return Buffer.from(text, 'utf16le');
    case 'utf16be':
      return swap(Buffer.from(text, 'utf16le'));
    case 'utf16le-bom':
      return Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]);
    case 'utf16be-bom':
      return Buffer.concat([Buffer.from([0xfe, 0xff]), swap(Buffer.from(text, 'utf16le'))]);
    case 'latin1':
      return Buffer.from(text, 'latin1');
    default:
      throw new Error(`unknown body encoding ${encoding}`);
  }
}

function normaliseCloseAfter(v) {
  if (v === undefined || v === null || v === false) return null;
  const o = typeof v === 'number' ? { frames: v } : { ...v };
  if (!Number.isInteger(o.frames) || o.frames < 0) throw new Error('closeAfterFrames.frames must be a count');
  o.direction ??= 'sent';
  o.how ??= 'close';
  return o;
}

function pickDelay(d) {
  if (Array.isArray(d)) return d[0] + Math.random() * (d[1] - d[0]);
  return d ?? 0;
}

// Frames to one client from one sender leave in the order they came in, whatever delay each one got.
class PairQueue {
  constructor(deliver) {
    this.deliver = deliver;
    this.items = [];
    this.timer = null;
  }

  push(due, item) {
    const lastDue = this.items.length ? this.items[this.items.length - 1].due : 0;
    this.items.push({ due: Math.max(due, lastDue), item });
    this.pump();
  }

  pump() {
    if (this.timer) return;
    while (this.items.length && this.items[0].due <= Date.now()) this.deliver(this.items.shift().item);
    if (this.items.length) {
      this.timer = setTimeout(() => {
        this.timer = null;
        this.pump();
      }, Math.max(0, this.items[0].due - Date.now()));
    }
  }

  clear() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.items = [];
  }
}

class Room {
  constructor(id, capacity, opts) {
    this.id = id;
    this.capacity = capacity;
    this.faults = opts.faults ?? {};
    this.clientIds = opts.clientIds ?? null; // ClientIds handed out in join order, else 1, 2, 3, ...
    this.nextClientId = 1;
    this.joinCount = 0;
    this.clients = new Map(); // ClientId -> client, connected now
    this.members = new Map(); // ClientId -> client, every client that has been in the room
    this.ready = false;
    this.forwarded = []; // { from, to, length, corrupted }
    this.queues = new Map();
    this.corruptSeen = 0;
    this.corruptDone = 0;
    this.created = Date.now();
  }

  allocateClientId() {
    const index = this.joinCount++;
    if (this.clientIds) {
      if (index >= this.clientIds.length) return null;
      return this.clientIds[index];
    }
    const id = this.nextClientId++;
    return id < SERVER_CLIENT_ID ? id : null;
  }

  snapshot() {
    return {
      id: this.id,
      capacity: this.capacity,
      ready: this.ready,
      clients: [...this.members.values()].map((c) => ({
        clientId: c.clientId,
        key: c.keyHex,
        query: c.query,
        connected: this.clients.has(c.clientId),
        sent: c.sent,
        received: c.received,
      })),
      forwarded: this.forwarded.length,
    };
  }
}

function badRoomList(mode, ctx) {
  const { client, entries } = ctx;
  const sorted = [...entries].sort((a, b) => a[0] - b[0]);
  const n = sorted.length;
  const altered = (key) => {
    const k = Buffer.from(key);
    k[0] ^= 0x01;
    return k;
  };
  const fromServer = (data) => encodeMessage(SERVER_CLIENT_ID, client.clientId, data);
  switch (mode) {
    case 'short':
      return fromServer(encodeRoomListRaw(sorted.slice(0, n - 1), n));
    case 'truncated': {
      const full = encodeRoomListRaw(sorted);
      return fromServer(full.subarray(0, full.length - 1));
    }
    case 'unsorted':
      return fromServer(encodeRoomListRaw([...sorted].reverse()));
    case 'duplicate':
      return fromServer(encodeRoomListRaw(sorted.map((e, i) => (i === 1 ? [sorted[0][0], e[1]] : e))));
    case 'zero-id':
      return fromServer(encodeRoomListRaw(sorted.map((e, i) => (i === 0 ? [0, e[1]] : e))));
    case 'empty':
      return fromServer(encodeRoomListRaw([]));
    case 'non-minimal-count': {
      const body = encodeRoomListRaw(sorted).subarray(encodeLengthPrefix(n).length);
      return fromServer(Buffer.concat([Buffer.from([0xfc, n]), body]));
    }
    case 'missing-self':
      return fromServer(encodeRoomListRaw(sorted.filter((e) => e[0] !== client.clientId)));
    case 'wrong-key': {
      const victim = sorted.find((e) => e[0] !== client.clientId) ?? sorted[0];
      return fromServer(encodeRoomListRaw(sorted.map((e) => (e === victim ? [e[0], altered(e[1])] : e))));
    }
    case 'extra-entry': {
      const extraId = Math.min(SERVER_CLIENT_ID - 1, sorted[n - 1][0] + 1);
      return fromServer(encodeRoomListRaw([...sorted, [extraId, randomBytes(KEY_LENGTH)]]));
    }
    case 'trailing':
      return fromServer(Buffer.concat([encodeRoomListRaw(sorted), Buffer.from('trailing bytes')]));
    case 'from-client': {
      const other = sorted.find((e) => e[0] !== client.clientId) ?? sorted[0];
      return encodeMessage(other[0], client.clientId, encodeRoomList(sorted));
    }
    case 'error-frame':
      return encodeError('Room list withheld by test fault');
    case 'undecodable':
      return Buffer.from([0x02, 0xff, 0xff]);
    default:
      throw new Error(`unknown roomList fault ${mode}`);
  }
}

export async function startRelay(options = {}) {
  const host = options.host ?? '127.0.0.1';
  if (!isLoopback(host)) throw new Error(`the test relay listens on loopback only, not ${host}`);
  const log = options.log === true ? (...a) => console.error('[relay]', ...a) : options.log || noop;
  const cert = loadPem(options.cert, SERVER_CERT_PATH);
  const key = loadPem(options.key, SERVER_KEY_PATH);
  const ca = readFileSync(CA_CERT_PATH, 'utf8');
  const strictJoin = options.strictJoin ?? true;
  const maxPayload = options.maxPayload ?? 8 * 1024 * 1024;

  const relay = new EventEmitter();
  const rooms = new Map();
  const sockets = new Set(); // every accepted connection, so close() can end them all
  const timers = new Set();
  let globalFaults = {};
  let requiredToken = options.token; // undefined: any Authorization (or none) is accepted
  let createFailuresLeft = 0;
  let upgradeRejectsLeft = new Map(); // scope ('*' or room id) -> rejections left
  let closed = false;

  const later = (ms, fn) => {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
    return t;
  };

  const faultsOf = (room) => ({ ...globalFaults, ...(room?.faults ?? {}) });

  function setFaults(faults = {}) {
    globalFaults = { ...faults };
    createFailuresLeft = faults.createRoom?.failTimes ?? 0;
    upgradeRejectsLeft.delete('*');
    log('faults', JSON.stringify(globalFaults));
  }

  function updateFaults(partial = {}) {
    const next = { ...globalFaults, ...partial };
    for (const [k, v] of Object.entries(partial)) if (v === undefined || v === null) delete next[k];
    globalFaults = next;
    if ('createRoom' in partial) createFailuresLeft = partial.createRoom?.failTimes ?? 0;
    if ('rejectUpgrade' in partial) upgradeRejectsLeft.delete('*');
  }

  function setRoomFaults(roomId, faults = {}) {
    const room = rooms.get(String(roomId).toLowerCase());
    if (!room) throw new Error(`no room ${roomId}`);
    room.faults = { ...faults };
    upgradeRejectsLeft.delete(room.id);
  }

  function createRoom(n, opts = {}) {
    if (!Number.isInteger(n) || n < 1 || n > MAX_ROOM_SIZE) throw new RangeError(`room size ${n} out of range`);
    const id = opts.id ? String(opts.id).toLowerCase() : randomRoomId();
    if (!/^[0-9a-f]{32}$/.test(id)) throw new Error(`room id must be 32 hex digits: ${opts.id}`);
    if (rooms.has(id)) throw new Error(`room ${id} exists`);
    const room = new Room(id, n, { faults: opts.faults, clientIds: opts.clientIds ?? options.clientIds });
    rooms.set(id, room);
    log('room created', id, n);
    relay.emit('room-created', { roomId: id, capacity: n });
    return id;
  }

  setFaults(options.faults ?? {});

  // ---- raw request heads -------------------------------------------------------------------------
  // Node's parser trims header values, so "Bearer " (an empty token) would read as "Bearer". Tests of the
  // client need the bytes it really sent: each connection keeps the raw heads of its requests in order.

  const RAW_CAPTURE_LIMIT = 64 * 1024;

  function captureHeads(socket) {
    let pending = '';
    let skipBody = 0;
    let seen = 0;
    socket.rawHeads = [];
    const onData = (chunk) => {
      seen += chunk.length;
      if (seen > RAW_CAPTURE_LIMIT) return socket.off('data', onData);
      pending += chunk.toString('latin1');
      for (;;) {
        if (skipBody > 0) {
          const n = Math.min(skipBody, pending.length);
          pending = pending.slice(n);
          skipBody -= n;
          if (skipBody > 0) return;
        }
        const end = pending.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = pending.slice(0, end + 4);
        pending = pending.slice(end + 4);
        socket.rawHeads.push(head);
        skipBody = Number(/^content-length:[ \t]*([0-9]+)/im.exec(head)?.[1] ?? 0);
      }
    };
    socket.stopCapture = () => socket.off('data', onData);
    socket.prependListener('data', onData);
  }

  function rawHeadOf(req) {
    const head = req.socket.rawHeads?.shift();
    if (head === undefined) return { rawHead: null, rawAuthorization: undefined };
    const auth = /^authorization:[ \t]*([^\r\n]*)\r?$/im.exec(head);
    return { rawHead: head, rawAuthorization: auth ? auth[1] : undefined };
  }

  // ---- HTTPS: room creation ----------------------------------------------------------------------

  const createRequests = [];

  function answer(res, status, body, contentType = 'text/plain; charset=utf-8', extra = {}) {
    const bytes = Buffer.isBuffer(body) ? body : Buffer.from(String(body), 'utf8');
    res.writeHead(status, { 'Content-Type': contentType, 'Content-Length': bytes.length, ...extra });
    res.end(bytes);
  }

  function onRequest(req, res) {
    const url = new URL(req.url, 'https://relay.invalid');
    const record = {
      time: Date.now(),
      method: req.method,
      path: url.pathname,
      query: url.search,
      headers: { ...req.headers },
      rawHeaders: [...req.rawHeaders],
      ...rawHeadOf(req), // rawHead: the request head as sent; rawAuthorization: its untrimmed value
      status: 0,
    };
    const reply = (status, body, contentType, extra) => {
      record.status = status;
      answer(res, status, body, contentType, extra);
      relay.emit('create-room-request', record);
    };
    if (globalFaults.silentAfterTls) {
      record.silent = true;
      createRequests.push(record);
      return; // no answer, ever
    }
    const m = /^\/create_room\/([^/]*)$/.exec(url.pathname);
    if (!m) {
      createRequests.push(record);
      return reply(404, 'Not found');
    }
    createRequests.push(record);
    req.resume(); // no body is expected; drain whatever came
    if (req.method !== 'GET') return reply(405, 'Method not allowed', undefined, { Allow: 'GET' });
    const authorization = record.rawAuthorization ?? req.headers.authorization;
    if (requiredToken !== undefined && authorization !== `Bearer ${requiredToken}`) {
      return reply(401, 'Unauthorized', undefined, { 'WWW-Authenticate': 'Bearer' });
    }
    const f = globalFaults.createRoom ?? {};
    if (createFailuresLeft > 0) {
      createFailuresLeft -= 1;
      return reply(f.failStatus ?? 503, 'Service unavailable (test fault)');
    }
    if (f.status !== undefined) return reply(f.status, `Refused by test fault (${f.status})`);
    if (!/^[1-9][0-9]*$/.test(m[1]) || Number(m[1]) > MAX_ROOM_SIZE) return reply(400, 'Invalid number of parties');
    const roomId = createRoom(Number(m[1]));
    record.roomId = roomId;
    let body = roomId;
    if (f.body !== undefined) body = typeof f.body === 'function' ? f.body(roomId) : f.body;
    return reply(200, encodeBody(body, f.encoding), f.contentType ?? 'text/plain; charset=utf-8');
  }

  // ---- WebSocket: joins and forwarding -----------------------------------------------------------

  const joins = [];
  const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false, maxPayload, clientTracking: true });

  function rejectUpgrade(socket, status, text) {
    if (socket.destroyed) return;
    socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
  }

  function onUpgrade(req, socket, head) {
    const { rawHead } = rawHeadOf(req);
    socket.stopCapture?.();
    socket.setNoDelay(true);
    socket.on('error', noop);
    const url = new URL(req.url, 'wss://relay.invalid');
    const m = JOIN_PATH.exec(url.pathname);
    const join = {
      time: Date.now(),
      url: req.url,
      roomId: m ? m[1] : null,
      key: m ? m[2] : null,
      rawQuery: url.search.startsWith('?') ? url.search.slice(1) : url.search,
      query: Object.fromEntries(url.searchParams),
      headers: { ...req.headers },
      rawHead,
      clientId: null,
      refused: null,
    };
    joins.push(join);
    if (globalFaults.silentAfterTls) {
      join.silent = true;
      return; // the upgrade is never answered
    }
    if (!m) {
      join.refused = 'HTTP 404';
      return rejectUpgrade(socket, 404, 'Not Found');
    }
    const room = rooms.get(String(m[1]).toLowerCase());
    const rej = faultsOf(room).rejectUpgrade;
    if (rej) {
      const scope = room?.faults?.rejectUpgrade ? room.id : '*';
      if (!upgradeRejectsLeft.has(scope)) upgradeRejectsLeft.set(scope, rej.times ?? Infinity);
      const left = upgradeRejectsLeft.get(scope);
      if (left > 0) {
        upgradeRejectsLeft.set(scope, left - 1);
        join.refused = `HTTP ${rej.status ?? 503}`;
        relay.emit('join', join);
        return rejectUpgrade(socket, rej.status ?? 503, 'Refused by test fault');
      }
    }
    wss.handleUpgrade(req, socket, head, (ws) => onJoin(ws, join, room));
  }

  function refuseJoin(ws, join, text) {
    join.refused = text;
    log('join refused:', text);
    relay.emit('join', join);
    ws.send(encodeError(text), { binary: true }, () => ws.close(1000));
  }

  function onJoin(ws, join, room) {
    ws.on('error', (e) => log('socket error', e.message));
    const f = faultsOf(room);
    if (f.silentAfterUpgrade) {
      join.silent = true;
      relay.emit('join', join);
      return; // connected, and nothing will ever come from the relay
    }
    const roomHex = strictJoin ? /^[0-9a-f]{32}$/ : /^[0-9a-fA-F]{32}$/;
    const keyHex = strictJoin ? /^[0-9a-f]{64}$/ : /^[0-9a-fA-F]{64}$/;
    if (!roomHex.test(join.roomId)) return refuseJoin(ws, join, 'Invalid room id');
    if (!keyHex.test(join.key)) return refuseJoin(ws, join, 'Invalid public key');
    const qm = STRICT_QUERY.exec(join.rawQuery);
    if (strictJoin && (!qm || Number(join.query.t) > 0xffff || Number(join.query.n) > 0xffff)) {
      return refuseJoin(ws, join, 'Invalid join query');
    }
    if (!room && options.autoCreateRooms) {
      const n = Number(join.query.n);
      if (Number.isInteger(n) && n >= 1 && n <= MAX_ROOM_SIZE) room = rooms.get(createRoom(n, { id: join.roomId }));
    }
    if (!room) return refuseJoin(ws, join, 'Room not found');
    if (room.ready || room.clients.size >= room.capacity) return refuseJoin(ws, join, 'Room is full');
    const keyLower = join.key.toLowerCase();
    for (const c of room.clients.values()) {
      if (c.keyHex === keyLower) return refuseJoin(ws, join, 'Public key already in the room');
    }
    const clientId = room.allocateClientId();
    if (clientId === null) return refuseJoin(ws, join, 'No ClientId left in the room');

    const client = {
      clientId,
      keyHex: keyLower,
      key: Buffer.from(keyLower, 'hex'),
      query: join.query,
      ws,
      sent: 0,
      received: 0,
      gotRoomList: false,
      pending: [], // frames for this client held until its room list is out
      closing: false,
    };
    join.clientId = clientId;
    room.clients.set(clientId, client);
    room.members.set(clientId, client);
    log('join', room.id, 'client', clientId, `${room.clients.size}/${room.capacity}`);
    relay.emit('join', join);

    ws.on('message', (data, isBinary) => onClientMessage(room, client, data, isBinary));
    ws.on('close', () => onClientClose(room, client));

    const closeAfter = normaliseCloseAfter(f.closeAfterFrames);
    if (closeAfter && closeAfter.frames === 0 && appliesTo(closeAfter, client)) return closeClient(room, client, closeAfter.how);

    if (room.clients.size === room.capacity) openRoom(room);
  }

  function appliesTo(rule, client) {
    return !rule.clients || rule.clients.includes(client.clientId);
  }

  function closeClient(room, client, how, already = false) {
    if (client.closing && !already) return;
    client.closing = true;
    log('closing client', client.clientId, how);
    relay.emit('client-closed-by-relay', { roomId: room.id, clientId: client.clientId, how });
    if (how === 'terminate') client.ws.terminate();
    else client.ws.close(1000);
  }

  // Sends one frame to a client, counting it for closeAfterFrames.
  function sendTo(room, client, frame) {
    if (client.closing || client.ws.readyState !== client.ws.OPEN) return false;
    client.sent += 1;
    const rule = normaliseCloseAfter(faultsOf(room).closeAfterFrames);
    if (rule && rule.direction === 'sent' && appliesTo(rule, client) && client.sent >= rule.frames) {
      // The K-th frame is written out before the connection goes, even when it is dropped hard.
      client.closing = true;
      client.ws.send(frame, { binary: true }, () => closeClient(room, client, rule.how, true));
      return true;
    }
    client.ws.send(frame, { binary: true });
    return true;
  }

  function sendError(room, client, text) {
    log('error frame to', client.clientId, text);
    relay.emit('error-frame', { roomId: room.id, clientId: client.clientId, text });
    if (client.ws.readyState === client.ws.OPEN) client.ws.send(encodeError(text), { binary: true });
  }

  function openRoom(room) {
    room.ready = true;
    const entries = [...room.clients.values()].map((c) => [c.clientId, c.key]);
    log('room ready', room.id, entries.map((e) => e[0]).join(','));
    relay.emit('room-ready', { roomId: room.id, clientIds: entries.map((e) => e[0]).sort((a, b) => a - b) });
    const f = faultsOf(room);
    const send = () => {
      for (const client of room.clients.values()) {
        for (const kind of f.roomListPrelude ?? []) {
          if (client.ws.readyState !== client.ws.OPEN) break;
          if (kind === 'text') client.ws.send('relay says hello', { binary: false });
          else if (kind === 'ping') client.ws.ping(Buffer.from('p'));
          else if (kind === 'pong') client.ws.pong(Buffer.from('q'));
        }
        sendTo(room, client, roomListFrame(room, client, entries, f));
        client.gotRoomList = true;
        const held = client.pending;
        client.pending = [];
        for (const item of held) enqueue(room, item);
      }
    };
    if (f.roomListDelayMs) later(f.roomListDelayMs, send);
    else send();
  }

  function roomListFrame(room, client, entries, f) {
    const faulty = f.roomList !== undefined && (!f.roomListClients || f.roomListClients.includes(client.clientId));
    if (!faulty) return encodeMessage(SERVER_CLIENT_ID, client.clientId, encodeRoomList(entries));
    const rl = f.roomList;
    if (typeof rl === 'function') return Buffer.from(rl({ room: room.snapshot(), client: { clientId: client.clientId, key: client.keyHex }, entries }));
    if (rl && typeof rl === 'object' && rl.frame) return Buffer.from(rl.frame);
    if (rl && typeof rl === 'object' && rl.data) return encodeMessage(SERVER_CLIENT_ID, client.clientId, rl.data);
    return badRoomList(rl, { client, entries });
  }

  function onClientMessage(room, client, data, isBinary) {
    if (client.closing) return;
    if (!isBinary) return; // text frames mean nothing here
    client.received += 1;
    let frame;
    try {
      frame = decodeFrame(data);
    } catch (e) {
      return sendError(room, client, `Invalid frame: ${e.message}`);
    }
    if (frame.kind !== 'message') return sendError(room, client, 'Clients may not send error frames');
    if (!client.gotRoomList) return sendError(room, client, 'Room is not ready');
    if (frame.from !== client.clientId) return sendError(room, client, `Invalid sender ClientId(${frame.from})`);
    if (!room.members.has(frame.to)) return sendError(room, client, `Unknown recipient ClientId(${frame.to})`);
    const f = faultsOf(room);
    enqueue(room, { from: client.clientId, to: frame.to, data: frame.data, due: Date.now() + pickDelay(f.delayMs) });
    const rule = normaliseCloseAfter(f.closeAfterFrames);
    if (rule && rule.direction === 'received' && appliesTo(rule, client) && client.received >= rule.frames) {
      closeClient(room, client, rule.how);
    }
  }

  function enqueue(room, item) {
    const dest = room.members.get(item.to);
    if (!dest.gotRoomList) {
      dest.pending.push(item);
      return;
    }
    const pair = `${item.from}>${item.to}`;
    let q = room.queues.get(pair);
    if (!q) {
      q = new PairQueue((it) => deliver(room, it));
      room.queues.set(pair, q);
    }
    q.push(item.due, item);
  }

  function deliver(room, item) {
    const dest = room.clients.get(item.to);
    let frame = encodeMessage(item.from, item.to, item.data);
    let corrupted = false;
    const c = faultsOf(room).corrupt;
    if (c && (c.from === undefined || c.from === item.from) && (c.to === undefined || c.to === item.to)) {
      room.corruptSeen += 1;
      if (room.corruptSeen > (c.skip ?? 0) && room.corruptDone < (c.count ?? Infinity)) {
        const regionStart = (c.region ?? 'data') === 'frame' ? 0 : frame.length - item.data.length;
        const regionLength = frame.length - regionStart;
        if (regionLength > 0) {
          const off = c.offset ?? -1;
          const at = regionStart + (off < 0 ? regionLength + off : off);
          if (at >= regionStart && at < frame.length) {
            frame[at] ^= c.xor ?? 0x01;
            corrupted = true;
            room.corruptDone += 1;
          }
        }
      }
    }
    const record = { from: item.from, to: item.to, length: item.data.length, corrupted, delivered: false };
    room.forwarded.push(record);
    if (dest) record.delivered = sendTo(room, dest, frame); // a client that has left just misses it
    relay.emit('forward', { roomId: room.id, ...record });
  }

  function onClientClose(room, client) {
    room.clients.delete(client.clientId);
    log('client left', room.id, client.clientId);
    relay.emit('client-closed', { roomId: room.id, clientId: client.clientId });
    if (!room.ready) {
      room.members.delete(client.clientId); // a slot that opens again before the room is full
    } else if (room.clients.size === 0) {
      for (const q of room.queues.values()) q.clear();
      rooms.delete(room.id); // a room is used for one run
      relay.emit('room-closed', { roomId: room.id });
    }
  }

  // ---- server ------------------------------------------------------------------------------------

  const server = https.createServer({ cert, key, noDelay: true }, onRequest);
  server.on('upgrade', onUpgrade);
  // Tracked from the TCP accept on, so that close() also ends connections stuck before or in TLS.
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  server.on('secureConnection', captureHeads);
  server.on('tlsClientError', (e) => log('TLS client error', e.message));
  server.on('clientError', (e, socket) => socket.destroy());

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  const port = server.address().port;
  const hostText = host.includes(':') ? `[${host}]` : host;

  Object.assign(relay, {
    host,
    port,
    hostAddress: `${hostText}:${port}`,
    url: `https://${hostText}:${port}`,
    wsUrl: `wss://${hostText}:${port}`,
    ca,
    caPath: CA_CERT_PATH,
    rooms,
    createRequests,
    joins,
    createRoom,
    setFaults,
    updateFaults,
    setRoomFaults,
    setToken(token) {
      requiredToken = token;
    },
    get faults() {
      return { ...globalFaults };
    },
    room(roomId) {
      return rooms.get(String(roomId).toLowerCase())?.snapshot() ?? null;
    },
    joinUrl(roomId, keyHex, { op = 'ecdsa_keygen', t = 2, n = 2 } = {}) {
      return `wss://${hostText}:${port}/join_room/${roomId}/${keyHex}?op=${op}&s=ec&t=${t}&n=${n}&v=v1.0.3`;
    },
    async close() {
      if (closed) return;
      closed = true;
      for (const t of timers) clearTimeout(t);
      timers.clear();
      for (const room of rooms.values()) for (const q of room.queues.values()) q.clear();
      for (const ws of wss.clients) ws.terminate();
      await new Promise((resolve) => wss.close(() => resolve()));
      const done = new Promise((resolve) => server.close(() => resolve()));
      server.closeAllConnections?.();
      for (const s of sockets) s.destroy();
      await done;
    },
  });
  log('listening on', relay.url);
  return relay;
}

// ---- command line ----------------------------------------------------------------------------------

const USAGE = `usage: node test/relay/relay.mjs [--port N] [--host 127.0.0.1] [--token TOKEN] [--auto-create]
                                [--lenient-join] [--faults JSON] [--cert PEM --key PEM] [--verbose]
                                [--control] [--exit-on-stdin-close]
Prints one JSON line {"port","host","hostAddress","url","ca"} on stdout once it listens, then serves until
killed (SIGINT/SIGTERM close it cleanly). With --control it reads JSON commands from stdin, one per line,
and answers each with one JSON line: {"cmd":"setFaults","faults":{...}}, {"cmd":"updateFaults","faults":{...}},
{"cmd":"setRoomFaults","room":"<id>","faults":{...}}, {"cmd":"createRoom","n":3}, {"cmd":"room","room":"<id>"},
{"cmd":"joins"}, {"cmd":"createRequests"}, {"cmd":"close"}.`;

function parseArgs(argv) {
  const o = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    switch (a) {
      case '--port':
        o.port = Number(next());
        break;
      case '--host':
        o.host = next();
        break;
      case '--token':
        o.token = next();
        break;
      case '--auto-create':
        o.autoCreateRooms = true;
        break;
      case '--lenient-join':
        o.strictJoin = false;
        break;
      case '--faults':
        o.faults = JSON.parse(next());
        break;
      case '--cert':
        o.cert = next();
        break;
      case '--key':
        o.key = next();
        break;
      case '--verbose':
        o.log = true;
        break;
      case '--control':
        o.control = true;
        break;
      case '--exit-on-stdin-close':
        o.exitOnStdinClose = true;
        break;
      case '--help':
      case '-h':
        o.help = true;
        break;
      default:
        throw new Error(`unknown argument ${a}`);
    }
  }
  return o;
}

// JSON cannot say Infinity; the command line takes "Infinity" where a count is expected.
function reviveFaults(v) {
  if (v === 'Infinity') return Infinity;
  if (Array.isArray(v)) return v.map(reviveFaults);
  if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, reviveFaults(x)]));
  return v;
}

async function main() {
  let args;
  try {
    args = parseArgs(process.argv.slice(2));
  } catch (e) {
    console.error(`${e.message}\n${USAGE}`);
    process.exit(2);
  }
  if (args.help) {
    console.log(USAGE);
    return;
  }
  if (args.faults) args.faults = reviveFaults(args.faults);
  const relay = await startRelay(args);
  const out = (obj) => process.stdout.write(`${JSON.stringify(obj)}\n`);
  out({ port: relay.port, host: relay.host, hostAddress: relay.hostAddress, url: relay.url, ca: relay.caPath });

  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await relay.close();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);

  if (args.control || args.exitOnStdinClose) {
    const rl = createInterface({ input: process.stdin });
    rl.on('close', () => {
      if (args.exitOnStdinClose) stop();
    });
    if (args.control) {
      rl.on('line', (line) => {
        if (!line.trim()) return;
        try {
          const c = JSON.parse(line);
          const faults = reviveFaults(c.faults ?? {});
          switch (c.cmd) {
            case 'setFaults':
              relay.setFaults(faults);
              return out({ ok: true });
            case 'updateFaults':
              relay.updateFaults(faults);
              return out({ ok: true });
            case 'setRoomFaults':
              relay.setRoomFaults(c.room, faults);
              return out({ ok: true });
            case 'createRoom':
              return out({ ok: true, room: relay.createRoom(c.n, { faults, id: c.id, clientIds: c.clientIds }) });
            case 'room':
              return out({ ok: true, room: relay.room(c.room) });
            case 'joins':
              return out({ ok: true, joins: relay.joins });
            case 'createRequests':
              return out({ ok: true, requests: relay.createRequests });
            case 'close':
              out({ ok: true });
              return stop();
            default:
              return out({ ok: false, error: `unknown command ${c.cmd}` });
          }
        } catch (e) {
          out({ ok: false, error: e.message });
        }
      });
    }
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
}
