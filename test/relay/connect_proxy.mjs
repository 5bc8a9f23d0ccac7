// An HTTP CONNECT proxy for tests of the room-creation client's proxy support. It listens on loopback,
// optionally demands Basic proxy credentials, tunnels only to loopback targets, and records every request
// it saw (method, target, headers, whether the credentials matched, the status it answered).
//
//   const proxy = await startConnectProxy({ auth: { username: 'u', password: 'p' } });
//   HTTPS_PROXY=http://u:p@127.0.0.1:${proxy.port}  ...  proxy.requests  ...  await proxy.close();

import http from 'node:http';
import net from 'node:net';

function isLoopback(host) {
  return host === 'localhost' || host === '::1' || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

// "host:port" or "[v6]:port" -> { host, port } or null.
function parseTarget(target) {
  const m = /^(?:\[([^\]]+)\]|([^:[\]]+)):([0-9]{1,5})$/.exec(target ?? '');
  if (!m) return null;
  const port = Number(m[3]);
  if (port < 1 || port > 65535) return null;
  return { host: m[1] ?? m[2], port };
}

function normaliseAuth(auth) {
  if (auth === undefined || auth === null) return null;
  if (typeof auth === 'string') {
    const i = auth.indexOf(':');
    if (i < 0) throw new Error('auth must be "user:password"');
    return { username: auth.slice(0, i), password: auth.slice(i + 1) };
  }
  return { username: auth.username ?? '', password: auth.password ?? '' };
}

function checkCredentials(header, expected) {
  if (!expected) return true;
  const m = /^Basic\s+(\S+)\s*$/i.exec(header ?? '');
  if (!m) return false;
  return Buffer.from(m[1], 'base64').toString('utf8') === `${expected.username}:${expected.password}`;
}

function respond(socket, status, text, headers = {}) {
  if (socket.destroyed) return;
  const lines = [`HTTP/1.1 ${status} ${text}`, 'Connection: close', 'Content-Length: 0'];
  for (const [k, v] of Object.entries(headers)) lines.push(`${k}: ${v}`);
  socket.end(`${lines.join('\r\n')}\r\n\r\n`);
}

// options: auth ({ username, password } or "user:password"; absent: no credentials needed),
// port (0: a free one), reject (an HTTP status to answer every CONNECT with, for failure tests).
export async function startConnectProxy({ auth, port = 0, reject } = {}) {
  const expected = normaliseAuth(auth);
  const requests = [];
  const sockets = new Set();
  const track = (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
    s.on('error', () => {});
  };

  const server = http.createServer((req, res) => {
    // Only tunnels are served: a plain-HTTP proxy request is refused, and recorded.
    requests.push({
      time: Date.now(),
      method: req.method,
      target: req.url,
      headers: { ...req.headers },
      rawHeaders: [...req.rawHeaders],
      authorized: checkCredentials(req.headers['proxy-authorization'], expected),
      status: 405,
    });
    res.writeHead(405, { Allow: 'CONNECT', Connection: 'close' });
    res.end();
  });
  server.on('connection', track);

  server.on('connect', (req, clientSocket, head) => {
    track(clientSocket);
    const record = {
      time: Date.now(),
      method: req.method,
      target: req.url,
      headers: { ...req.headers },
      rawHeaders: [...req.rawHeaders],
      authorized: checkCredentials(req.headers['proxy-authorization'], expected),
      status: 0,
    };
    requests.push(record);
    const finish = (status, text, headers) => {
      record.status = status;
      respond(clientSocket, status, text, headers);
    };
    if (!record.authorized) {
      return finish(407, 'Proxy Authentication Required', { 'Proxy-Authenticate': 'Basic realm="test proxy"' });
    }
    if (reject) return finish(reject, 'Refused by test fault');
    const target = parseTarget(req.url);
    if (!target) return finish(400, 'Bad Request');
    // Tests never leave the machine: the proxy tunnels to loopback addresses only.
    if (!isLoopback(target.host)) return finish(403, 'Forbidden');
    const upstream = net.connect({ host: target.host === 'localhost' ? '127.0.0.1' : target.host, port: target.port });
    track(upstream);
    upstream.once('error', () => {
      if (!record.status) finish(502, 'Bad Gateway');
      clientSocket.destroy();
    });
    upstream.once('connect', () => {
      record.status = 200;
      clientSocket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      if (head?.length) upstream.write(head);
      upstream.pipe(clientSocket);
      clientSocket.pipe(upstream);
    });
    upstream.on('close', () => {
      record.bytesToTarget = upstream.bytesWritten;
      record.bytesFromTarget = upstream.bytesRead;
    });
    clientSocket.on('close', () => upstream.destroy());
    upstream.on('close', () => clientSocket.destroy());
  });

  await new Promise((resolve, rejectListen) => {
    server.once('error', rejectListen);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', rejectListen);
      resolve();
    });
  });
  const actualPort = server.address().port;
  let closed = false;

  return {
    host: '127.0.0.1',
    port: actualPort,
    url: `http://127.0.0.1:${actualPort}`,
    requests,
    async close() {
      if (closed) return;
      closed = true;
      const done = new Promise((resolve) => server.close(() => resolve()));
      for (const s of sockets) s.destroy();
      await done;
    },
  };
}
