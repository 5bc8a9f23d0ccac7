// Frames between a party and the relay, in both directions, written with the compact byte encoding:
//
//   Error   : 0x00, length prefix L, L bytes of UTF-8 text          (relay -> client only)
//   Message : 0x01, from u16 LE (non-zero), to u16 LE (non-zero), length prefix L, L bytes of data
//
// The relay's own frames carry from = SERVER_CLIENT_ID. Its first frame in a room is the room list:
// a Message whose data is a map ClientId -> 32-byte X25519 key (count prefix, then entries of
// u16 LE id + key, ids ascending).
//
// The length prefix is one byte for 0..251, else a marker 0xFC..0xFF (251 + k) followed by the value in
// the fewest k = 1..4 little-endian bytes. Decoders refuse every non-canonical form, like the add-on does,
// so that a test relay speaking sloppy bytes cannot hide a bug on either side.

export const SERVER_CLIENT_ID = 0xffff;
export const KEY_LENGTH = 32;
export const ERROR_VARIANT = 0;
export const MESSAGE_VARIANT = 1;
export const MAX_LENGTH = 0xffffffff;

// A refusal of the decoder. `kind` is one of OutOfBounds, InvalidVarIntEncoding, Custom; `message` is the
// text the add-on shows for the same refusal.
export class FrameDecodeError extends Error {
  constructor(kind, text) {
    super(text);
    this.name = 'FrameDecodeError';
    this.kind = kind;
  }
}

const outOfBounds = () => new FrameDecodeError('OutOfBounds', 'Out of bounds');
const badVarint = () => new FrameDecodeError('InvalidVarIntEncoding', 'Invalid varint encoding');
const custom = (text) => new FrameDecodeError('Custom', text);

const utf8Strict = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

function toBuffer(bytes) {
  if (Buffer.isBuffer(bytes)) return bytes;
  if (bytes instanceof Uint8Array) return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes instanceof ArrayBuffer) return Buffer.from(bytes);
  if (Array.isArray(bytes)) return Buffer.concat(bytes.map(toBuffer));
  throw new TypeError('expected bytes');
}

// ---- length prefix -------------------------------------------------------------------------------

export function lengthPrefixSize(n) {
  if (!Number.isInteger(n) || n < 0 || n > MAX_LENGTH) throw new RangeError(`length ${n} cannot be written`);
  if (n <= 251) return 1;
  if (n <= 0xff) return 2;
  if (n <= 0xffff) return 3;
  if (n <= 0xffffff) return 4;
  return 5;
}

// Writes the prefix of n at `offset` and returns the offset after it.
export function writeLengthPrefix(out, offset, n) {
  const size = lengthPrefixSize(n);
  if (size === 1) {
    out[offset] = n;
    return offset + 1;
  }
  const k = size - 1;
  out[offset] = 251 + k;
  let v = n;
  for (let i = 0; i < k; i++) {
    out[offset + 1 + i] = v & 0xff;
    v = Math.floor(v / 256);
  }
  return offset + size;
}

export function encodeLengthPrefix(n) {
  const out = Buffer.alloc(lengthPrefixSize(n));
  writeLengthPrefix(out, 0, n);
  return out;
}

// A cursor over received bytes; every read checks what remains before it consumes anything.
export class Reader {
  constructor(bytes) {
    this.bytes = toBuffer(bytes);
    this.pos = 0;
  }

  get remaining() {
    return this.bytes.length - this.pos;
  }

  readExact(n) {
    if (n > this.remaining) throw outOfBounds();
    const out = this.bytes.subarray(this.pos, this.pos + n);
    this.pos += n;
    return out;
  }

  readU16() {
    const b = this.readExact(2);
    return b[0] | (b[1] << 8);
  }

  readNonZeroU16() {
    const v = this.readU16();
    if (v === 0) throw custom('Zero value in a NonZero type');
    return v;
  }

  readLength() {
    if (this.remaining < 1) throw outOfBounds();
    const m = this.bytes[this.pos];
    if (m < 0xfc) {
      this.pos += 1;
      return m;
    }
    const k = m - 251;
    if (this.remaining < 1 + k) throw outOfBounds();
    let v = 0;
    for (let i = k - 1; i >= 0; i--) v = v * 256 + this.bytes[this.pos + 1 + i];
    const top = this.bytes[this.pos + k];
    if ((k === 1 && v < 252) || top === 0) throw badVarint();
    this.pos += 1 + k;
    return v;
  }
}

// ---- frames --------------------------------------------------------------------------------------

function checkClientId(name, id) {
  if (!Number.isInteger(id) || id < 1 || id > 0xffff) throw new RangeError(`${name} must be a ClientId (1..65535), got ${id}`);
}

// Message frame. With { unchecked: true } the ids are written as given (0 included), for fault tests.
export function encodeMessage(from, to, data, { unchecked = false } = {}) {
  if (!unchecked) {
    checkClientId('from', from);
    checkClientId('to', to);
  }
  const payload = toBuffer(data ?? Buffer.alloc(0));
  const out = Buffer.alloc(5 + lengthPrefixSize(payload.length) + payload.length);
  out[0] = MESSAGE_VARIANT;
  out.writeUInt16LE(from & 0xffff, 1);
  out.writeUInt16LE(to & 0xffff, 3);
  const at = writeLengthPrefix(out, 5, payload.length);
  payload.copy(out, at);
  return out;
}

export function encodeError(text) {
  const body = Buffer.isBuffer(text) ? text : Buffer.from(String(text), 'utf8');
  const out = Buffer.alloc(1 + lengthPrefixSize(body.length) + body.length);
  out[0] = ERROR_VARIANT;
  body.copy(out, writeLengthPrefix(out, 0 + 1, body.length));
  return out;
}

// One frame from the front of `bytes`; bytes after it are ignored. Returns
// { kind: 'message', from, to, data } or { kind: 'error', text }; throws FrameDecodeError.
export function decodeFrame(bytes) {
  const r = new Reader(bytes);
  const variant = r.readLength();
  if (variant === ERROR_VARIANT) {
    const len = r.readLength();
    const raw = r.readExact(len);
    let text;
    try {
      text = utf8Strict.decode(raw);
    } catch {
      throw custom('Invalid utf8 string');
    }
    return { kind: 'error', text };
  }
  if (variant === MESSAGE_VARIANT) {
    const from = r.readNonZeroU16();
    const to = r.readNonZeroU16();
    const len = r.readLength();
    const data = Buffer.from(r.readExact(len)); // own copy: the socket's buffer is not kept alive
    return { kind: 'message', from, to, data };
  }
  throw custom('Invalid discriminant');
}

// ---- room list -----------------------------------------------------------------------------------

function entriesOf(list) {
  const entries = list instanceof Map ? [...list.entries()] : list.map((e) => (Array.isArray(e) ? e : [e.id, e.key]));
  return entries.map(([id, key]) => [id, toBuffer(key)]);
}

// Room list bytes from [[ClientId, key], ...] or a Map; written in ascending ClientId order.
export function encodeRoomList(list) {
  const entries = entriesOf(list).sort((a, b) => a[0] - b[0]);
  for (let i = 0; i < entries.length; i++) {
    const [id, key] = entries[i];
    checkClientId('ClientId', id);
    if (key.length !== KEY_LENGTH) throw new RangeError(`key of client ${id} must be ${KEY_LENGTH} bytes`);
    if (i > 0 && entries[i - 1][0] === id) throw new RangeError(`ClientId ${id} twice in a room list`);
  }
  return encodeRoomListRaw(entries);
}

// Room list bytes with the entries exactly in the given order and the given count, for fault tests.
export function encodeRoomListRaw(entries, count = entries.length) {
  const parts = [encodeLengthPrefix(count)];
  for (const [id, key] of entries) {
    const e = Buffer.alloc(2);
    e.writeUInt16LE(id & 0xffff, 0);
    parts.push(e, toBuffer(key));
  }
  return Buffer.concat(parts);
}

// The room list as the add-on reads it: ids non-zero and non-descending, a repeated id replaces the
// earlier key, bytes after the last entry ignored. Returns a Map ClientId -> key (Buffer).
export function decodeRoomList(bytes) {
  const r = new Reader(bytes);
  const count = r.readLength();
  const out = new Map();
  let last = 0;
  for (let i = 0; i < count; i++) {
    const id = r.readNonZeroU16();
    const key = Buffer.from(r.readExact(KEY_LENGTH));
    if (id < last) throw custom('Collection is not sorted');
    last = id;
    out.set(id, key);
  }
  return out;
}
