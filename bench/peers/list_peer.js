// The outside peer of benchmark 10: @emailcheck/email-validator-js's batch
// mode on a list file, pointed at the loopback servers.
//
// usage: node list_peer.js LIST CONCURRENCY DNS_IP
//
// Its MX look-ups go through node's resolver, set to DNS_IP; its SMTP
// connection names the MX host, which node resolves with dns.lookup (the
// machine's resolver), so dns.lookup is replaced by an A query to DNS_IP:
// nothing leaves loopback. Prints "ADDRESS VERDICT" per address (true,
// false or null: its validSmtp), then "cpu_ms N wall_ms N".
'use strict';
const dns = require('dns');
const fs = require('fs');

const [list, concurrency, dnsIp] = process.argv.slice(2);
dns.setServers([dnsIp]);
dns.promises.setServers([dnsIp]);
const resolver = new dns.Resolver();
resolver.setServers([dnsIp]);
dns.lookup = (host, options, callback) => {
  if (typeof options === 'function') { callback = options; options = {}; }
  resolver.resolve4(host, (error, addresses) => {
    if (error) return callback(error);
    if (options && options.all) return callback(null, addresses.map((address) => ({ address, family: 4 })));
    callback(null, addresses[0], 4);
  });
};

const { verifyEmailBatch } = require('@emailcheck/email-validator-js');
const addresses = fs.readFileSync(list, 'utf8').split('\n').filter((line) => line.length > 0);

(async () => {
  const cpu0 = process.cpuUsage();
  const t0 = process.hrtime.bigint();
  const batch = await verifyEmailBatch({
    emailAddresses: addresses,
    concurrency: Number(concurrency),
    verifyMx: true,
    verifySmtp: true,
    smtpPort: 25,
    timeout: 20000,
  });
  const wall = Number(process.hrtime.bigint() - t0) / 1e6;
  const cpu = process.cpuUsage(cpu0);
  const lines = [];
  for (const address of addresses) {
    const result = batch.results.get(address);
    lines.push(`${address} ${result ? String(result.validSmtp) : 'missing'}`);
  }
  lines.push(`cpu_ms ${((cpu.user + cpu.system) / 1000).toFixed(1)} wall_ms ${wall.toFixed(1)}`);
  process.stdout.write(lines.join('\n') + '\n');
})().catch((error) => {
  process.stderr.write(`list_peer: ${error && error.stack ? error.stack : error}\n`);
  process.exit(1);
});
