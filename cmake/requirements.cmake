# The oldest version of each library the code calls into, and the Debian
# package that brings it, in one place. A library that is missing or older
# stops the configure with one line that says which package to install or
# upgrade, rather than a compiler or linker error later.
#
#   c-ares 1.18    libc-ares-dev     (what the verdicts are tested with)
#   libidn2 2.3    libidn2-dev       (IDN2_NO_TR; the tested IDNA tables)
#   OpenSSL 3.0    libssl-dev        (SSL_get1_peer_certificate)
#   glibc 2.34     libc6-dev         (execveat, closefrom)
#   SQLite 3.20    libsqlite3-dev    (sqlite3_prepare_v3, row values)
#   hiredis 0.14   libhiredis-dev    (redisCommandArgv, redisSetTimeout)
set(VERIFY_MIN_CARES 1.18)
set(VERIFY_MIN_IDN2 2.3)
set(VERIFY_MIN_OPENSSL 3.0)
set(VERIFY_MIN_GLIBC 2.34)
set(VERIFY_MIN_SQLITE 3.20)
set(VERIFY_MIN_HIREDIS 0.14)

# verify_require(WHAT FOUND VERSION MINIMUM PACKAGE)
function(verify_require what found version minimum package)
  if(NOT found)
    message(FATAL_ERROR "${what} ${minimum} or later is needed and was not found: install ${package}")
  elseif(version VERSION_LESS minimum)
    message(FATAL_ERROR "${what} ${minimum} or later is needed, ${version} was found: upgrade ${package}")
  endif()
endfunction()
