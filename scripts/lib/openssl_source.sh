# Sourced: OpenSSL 3 compiled from Debian's source package, for the macOS module (scripts/cross/setup_macos_arm64.sh)
# and for the constant-time check's clang build on 64-bit Arm (scripts/setup_ct_openssl.sh), so that both
# configure the same sources the same way; each caller adds its target and its compiler's flags.
source scripts/lib/deb_source.sh

openssl_version=3.0.20-1~deb12u2
openssl_dsc_sha256=a614474a2773c23b10c0d65f4eccbcf93fdac4749afb7c26d76e1b0340154d3d
# OPENSSLDIR names a folder that is empty and root-owned on macOS, so the module reads no configuration file
# unless OPENSSL_CONF names one.
openssl_dir=/var/empty/keldo-openssl
# Static libcrypto and libssl only. no-dso: on macOS OpenSSL would look getentropy up at run time through its
# DSO layer, which no-dso leaves without a lookup, so it seeds from /dev/urandom, the system's generator as
# getentropy's is.
# To keep the build short it leaves out what neither the module nor its TLS client uses: protocols it never
# speaks (SSL 3, DTLS, SRP, compression, NPN, SCTP, SRTP), formats and services (CMS, CMP, time stamps,
# OCSP, certificate transparency, RFC 3779, the legacy provider, async jobs, the console UI), and ciphers and
# digests that are in no default TLS cipher, group or signature list (RC2, RC4, RC5, IDEA, SEED, MDC2, MD4,
# Whirlpool, Blowfish, CAST, GOST, binary curves): what the TLS client offers is what a full build offers.
openssl_config=(no-shared no-tests no-module no-dso no-engine
  no-ssl3 no-dtls no-srp no-comp no-nextprotoneg no-sctp no-srtp
  no-cms no-cmp no-ts no-ocsp no-ct no-rfc3779 no-legacy no-async no-ui-console
  no-rc2 no-rc4 no-rc5 no-idea no-seed no-mdc2 no-md4 no-whirlpool no-bf no-cast no-gost no-ec2m
  "--prefix=$openssl_dir" "--openssldir=$openssl_dir" --libdir=lib)

# openssl_compile WORK CC AR RANLIB CONFIGURE_ARGS...: fetches the source into WORK/src and builds its static
# libraries with CC, configured with CONFIGURE_ARGS (a target, openssl_config, compiler flags), into
# WORK/stage$openssl_dir (include/, lib/libcrypto.a, lib/libssl.a). The assembly's globals are marked private
# extern in Apple's flavour, so that they stay hidden in the macOS module whatever list of exports its linker
# is given (the ELF flavour is left as it is). On failure it prints the end of the logs, which stay in WORK,
# and returns 1.
openssl_compile() {
  local work=$1 cc=$2 ar=$3 ranlib=$4
  shift 4
  deb_source "openssl=$openssl_version" "$openssl_dsc_sha256" "$work/src" || return 1
  perl -0pi -e 's/(\$ret = "\.globl\t\$name" if \(!\$ret\);)/$1\n    \$ret .= "\\n.private_extern\t\$name" if (\$flavour =~ \/ios\/);/' \
    "$work/src/crypto/perlasm/arm-xlate.pl"
  grep -q private_extern "$work/src/crypto/perlasm/arm-xlate.pl" || return 1
  (cd "$work/src" && CC="$cc" AR="$ar" RANLIB="$ranlib" ./Configure "$@" >"$work/configure.log" 2>&1 \
    && make -j "${KELDO_JOBS:-$(nproc)}" build_libs >"$work/build.log" 2>&1 \
    && make install_dev DESTDIR="$work/stage" >"$work/install.log" 2>&1) \
    || { tail -40 "$work"/*.log >&2; return 1; }
}
