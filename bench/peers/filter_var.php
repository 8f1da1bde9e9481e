<?php
// Benchmark 3 peer: PHP filter_var with FILTER_VALIDATE_EMAIL (php-cli).
// Measured as bench_syntax_throughput measures ours: CPU time of this
// single-threaded process (getrusage), a warm-up pass, then the median of
// five passes of at least 0.3 s over every address.
// usage: php filter_var.php ADDRESSES   prints "NAME RATE ACCEPTED TOTAL"
$lines = file($argv[1], FILE_IGNORE_NEW_LINES);
if ($lines === false) {
    fwrite(STDERR, "filter_var.php: cannot read {$argv[1]}\n");
    exit(1);
}
$inputs = array_map('hex2bin', $lines);
$accepted = 0;

function cpu_seconds() {
    $u = getrusage();
    return $u['ru_utime.tv_sec'] + $u['ru_utime.tv_usec'] / 1e6 + $u['ru_stime.tv_sec'] + $u['ru_stime.tv_usec'] / 1e6;
}

function one_pass($inputs, &$accepted) {
    $done = 0;
    $start = cpu_seconds();
    do {
        $accepted = 0;
        foreach ($inputs as $address) {
            if (filter_var($address, FILTER_VALIDATE_EMAIL) !== false) $accepted++;
        }
        $done += count($inputs);
        $elapsed = cpu_seconds() - $start;
    } while ($elapsed < 0.3);
    return $done / $elapsed;
}

one_pass($inputs, $accepted);
$rates = [];
for ($i = 0; $i < 5; $i++) $rates[] = one_pass($inputs, $accepted);
sort($rates);
printf("filter_var %.0f %d %d\n", $rates[2], $accepted, count($inputs));
