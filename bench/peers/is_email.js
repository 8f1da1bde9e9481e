// Benchmark 3 peer: npm validator's isEmail with its default options.
// Measured as bench_syntax_throughput measures ours: CPU time (node has no
// per-thread clock; the process is pinned to one core), a warm-up pass, then
// the median of five passes of at least 0.3 s over every address.
// usage: NODE_PATH=DIR/node_modules node is_email.js ADDRESSES
//        prints "NAME RATE ACCEPTED TOTAL"
'use strict';
const fs = require('fs');
const isEmail = require('validator/lib/isEmail');

const text = fs.readFileSync(process.argv[2], 'utf8');
const lines = text.split('\n');
if (lines[lines.length - 1] === '') lines.pop();
// Bytes that are not UTF-8 (lone surrogates) become U+FFFD here.
const inputs = lines.map((hex) => Buffer.from(hex, 'hex').toString('utf8'));

let accepted = 0;
function cpuSeconds() {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1e6;
}
function pass() {
  let done = 0;
  const start = cpuSeconds();
  let elapsed;
  do {
    accepted = 0;
    for (const address of inputs) if (isEmail(address)) accepted++;
    done += inputs.length;
    elapsed = cpuSeconds() - start;
  } while (elapsed < 0.3);
  return done / elapsed;
}
pass();
const rates = [];
for (let i = 0; i < 5; i++) rates.push(pass());
rates.sort((a, b) => a - b);
console.log(`validator.isEmail ${rates[2].toFixed(0)} ${accepted} ${inputs.length}`);
