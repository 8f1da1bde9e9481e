# Benchmark 3 peer: Perl Email::Valid (Debian libemail-valid-perl), default
# options (no MX or TLD lookups). Measured as bench_syntax_throughput
# measures ours: thread CPU time, a warm-up pass, then the median of five
# passes of at least 0.3 s over every address.
# usage: perl email_valid.pl ADDRESSES   prints "NAME RATE ACCEPTED TOTAL"
use strict;
use warnings;
use Email::Valid;
use Time::HiRes qw(clock_gettime CLOCK_THREAD_CPUTIME_ID);

open(my $in, '<', $ARGV[0]) or die "email_valid.pl: cannot open $ARGV[0]: $!\n";
my @inputs;
while (my $line = <$in>) {
  chomp $line;
  my $bytes = pack('H*', $line);
  utf8::decode($bytes);    # characters where the bytes are UTF-8
  push @inputs, $bytes;
}
my $accepted = 0;
sub pass {
  my $done = 0;
  my $start = clock_gettime(CLOCK_THREAD_CPUTIME_ID);
  my $elapsed;
  do {
    $accepted = 0;
    for my $address (@inputs) {
      $accepted++ if defined Email::Valid->address($address);
    }
    $done += @inputs;
    $elapsed = clock_gettime(CLOCK_THREAD_CPUTIME_ID) - $start;
  } while ($elapsed < 0.3);
  return $done / $elapsed;
}
pass();
my @rates = sort { $a <=> $b } map { pass() } 1 .. 5;
printf "Email::Valid %.0f %d %d\n", $rates[2], $accepted, scalar @inputs;
