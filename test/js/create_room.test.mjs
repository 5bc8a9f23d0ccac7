// createRoom from JavaScript against the local relay on 127.0.0.1 over real TLS (the test build trusts the
// relay's test root).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { addon, withProxyVariables } from './bindings_support.mjs';
import { startConnectProxy } from '../relay/connect_proxy.mjs';
import { startRelay } from '../relay/relay.mjs';

const relay = await startRelay({ port: 0, token: 'sesame' });
after(() => relay.close());
const host = `localhost:${relay.port}`;

test('createRoom sends the token and resolves with the room id in lower case', async () => {
  relay.setFaults({ createRoom: { body: '0123456789ABCDEF0123456789ABCDEF' } });
  const room = await addon.createRoom(host, 3, 'sesame');
  assert.equal(room, '0123456789abcdef0123456789abcdef');
  const last = relay.createRequests.at(-1);
  assert.equal(last.rawAuthorization, 'Bearer sesame');
  relay.setFaults({});
});

test('server errors are retried, and the JavaScript thread keeps running meanwhile', async () => {
  relay.setFaults({ createRoom: { failTimes: 3, failStatus: 503 } });
  const before = relay.createRequests.length;
  let ticks = 0;
  const timer = setInterval(() => { ticks += 1; }, 10);
  const started = Date.now();
  const room = await addon.createRoom(host, 2, 'sesame');
  clearInterval(timer);
  assert.match(room, /^[0-9a-f]{32}$/);
  assert.equal(relay.createRequests.length - before, 4);
  // Waits of 64, 128 and 256 ms between the four requests.
  assert.ok(Date.now() - started >= 448);
  assert.ok(ticks >= 20, `only ${ticks} timer ticks while the request ran`);
  relay.setFaults({});
});

test('a wrong token and a bad body reject with their texts', async () => {
  await assert.rejects(addon.createRoom(host, 2, 'wrong'), {
    message: /^Failed creating a room: `Failed connecting to server: `Failed connecting to server: `HTTP status client error \(401 .*```$/,
  });
  relay.setFaults({ createRoom: { body: 'not a room id' } });
  await assert.rejects(addon.createRoom(host, 2, 'sesame'), {
    message: 'Failed creating a room: `Failed parsing UUID response: `Odd number of digits``',
  });
  relay.setFaults({});
});


test('a refused proxy address is shown without its user information', async () => {
  const cases = [
    ['http://user:secret@proxy.corp:65536', 'Invalid proxy address: http://proxy.corp:65536'],
    ['user:secret@proxy.corp:65536', 'Invalid proxy address: proxy.corp:65536'],
    // Unescaped "/", "?" and "#" in the password.
    ['http://user:se/c?r#et@proxy.corp:65536', 'Invalid proxy address: http://proxy.corp:65536'],
    ['http://user:1234/x@proxy.corp:3128', 'Invalid proxy address: http://proxy.corp:3128'],
    ['user:secret@proxy.corp/?next=://', 'Invalid proxy address: proxy.corp/?next=://'],
    ['http://user:secret@', 'Invalid proxy address: http://'],
    ['http://user:secret@fe80::1', 'Invalid proxy address: http://fe80::1 (an IPv6 address goes in brackets)'],
    ['fe80::1:3128', 'Invalid proxy address: fe80::1:3128 (an IPv6 address goes in brackets)'],
    ['socks5://user:secret@proxy.corp:1080', 'Unsupported proxy scheme: socks5'],
  ];
  for (const [proxy, text] of cases) {
    await withProxyVariables({ HTTPS_PROXY: proxy }, () =>
      assert.rejects(addon.createRoom(host, 2, 'sesame'), (e) => {
        assert.equal(e.message, `Failed creating a room: \`Failed connecting to server: \`Failed connecting to server: \`${text}\`\`\``, proxy);
        assert.ok(!e.message.includes('secret'), proxy);
        return true;
      }));
  }
});

test('a proxy user without a password is sent as "user:"', async () => {
  for (const [userinfo, username, password] of [['user', 'user', ''], ['user:', 'user', ''], ['', '', ''], ['us%40er:p%3Ass', 'us@er', 'p:ss']]) {
    const proxy = await startConnectProxy({ auth: { username, password } });
    try {
      const room = await withProxyVariables({ HTTPS_PROXY: `http://${userinfo}@127.0.0.1:${proxy.port}` }, () =>
        addon.createRoom(host, 2, 'sesame'));
      assert.match(room, /^[0-9a-f]{32}$/);
      assert.equal(proxy.requests.length, 1, userinfo);
      assert.equal(proxy.requests[0].headers['proxy-authorization'],
        `Basic ${Buffer.from(`${username}:${password}`).toString('base64')}`, userinfo);
    } finally {
      await proxy.close();
    }
  }
});

// Whether Node's BlockList puts address in the NO_PROXY entry (an address or a range).
function blockListHolds(entry, address) {
  const list = new net.BlockList();
  const [base, bits] = entry.split('/');
  const type = net.isIPv6(base) ? 'ipv6' : 'ipv4';
  if (bits === undefined) list.addAddress(base, type);
  else list.addSubnet(base, Number(bits), type);
  return list.check(address, net.isIPv6(address) ? 'ipv6' : 'ipv4');
}

test('NO_PROXY takes an address host by address and range, and blank variables count as unset', async () => {
  const proxy = await startConnectProxy();
  after(() => proxy.close());
  const byAddress = `127.0.0.1:${relay.port}`;
  const cases = [];
  for (const entry of ['127.0.0.1', '27.0.0.1', '127.0.0.10', '127.0.0.0/8', '127.0.0.1/32', '127.0.0.2/32',
    '127.0.0.0/31', '127.0.0.2/30', '126.0.0.0/7', '126.0.0.0/8', '128.0.0.0/1', '0.0.0.0/1', '0.0.0.0/0']) {
    cases.push({ host: byAddress, vars: { HTTPS_PROXY: proxy.url, NO_PROXY: entry }, direct: blockListHolds(entry, '127.0.0.1') });
  }
  cases.push(
    { host: `localhost.:${relay.port}`, vars: { HTTPS_PROXY: proxy.url, NO_PROXY: 'localhost' }, direct: true },
    { host, vars: { HTTPS_PROXY: proxy.url, NO_PROXY: 'localhost.' }, direct: true },
    { host, vars: { HTTPS_PROXY: ` ${proxy.url}\t` }, direct: false },
    { host, vars: { HTTPS_PROXY: ' ' }, direct: true },
    { host, vars: { HTTPS_PROXY: proxy.url, NO_PROXY: ' ' }, direct: false },
  );
  for (const c of cases) {
    const before = proxy.requests.length;
    const outcome = await withProxyVariables(c.vars, () => addon.createRoom(c.host, 2, 'sesame').then(
      (room) => room, (e) => e.message));
    const what = `${c.host} ${JSON.stringify(c.vars)}: ${outcome}`;
    assert.equal(proxy.requests.length - before, c.direct ? 0 : 1, what);
    // "localhost." need not resolve here, nor match the certificate: only its route is looked at.
    if (!c.host.startsWith('localhost.')) assert.match(outcome, /^[0-9a-f]{32}$/, what);
  }
});
