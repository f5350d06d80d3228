#!/usr/bin/env bash
# Set-up for the real FTP servers that the FTP tests and benchmarks start on 127.0.0.1
# (tests/ftp/support/real_ftp_server.h). vsftpd comes from ftp.txt as a package; this script:
#  - unpacks pure-ftpd and proftpd-core from their .deb files into $dest/<package> (the three
#    packages conflict with each other, so only one can be installed);
#  - creates the system account that vsftpd's test sessions log in as (vsftpd checks passwords
#    through PAM only), with a random per-machine password hashed with sha512crypt (cheap to
#    check, so logins do not swamp the benchmarks), kept in $dest/vsftpd/account, readable by
#    root only;
#  - leaves no system FTP daemon enabled or running: the vsftpd package would serve port 21.
# Idempotent: when everything is in place it changes nothing and needs neither network nor root.
set -euo pipefail

dest=${ATUALIZA_FTP_SERVERS_DIR:-/opt/atualiza-ftp-servers}
account=atualiza-ftp
unpacked=(pure-ftpd proftpd-core)

candidate() { apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2; exit}'; }

# An unpacked package is current when its recorded version is apt's candidate (or apt knows no
# candidate, e.g. with empty package lists: then what is there is kept).
unpacked_current() {
  local have want
  [ -f "$dest/$1/.version" ] || return 1
  have=$(cat "$dest/$1/.version")
  want=$(candidate "$1")
  [ -z "$want" ] || [ "$want" = "(none)" ] || [ "$have" = "$want" ]
}

account_ready() {
  getent passwd "$account" >/dev/null && [ -e "$dest/vsftpd/account" ] &&
    [ -d "$dest/vsftpd/home" ]
}

systemd_running() { [ -d /run/systemd/system ]; }

# The package's own daemon is started by start-stop-daemon with this pid file; matching by
# name would also find the tests' vsftpd instances.
system_vsftpd_running() {
  if systemd_running; then
    systemctl is-active --quiet vsftpd.service 2>/dev/null && return 0
  fi
  local pidfile=/var/run/vsftpd/vsftpd.pid pid
  [ -f "$pidfile" ] || return 1
  pid=$(cat "$pidfile")
  [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = /usr/sbin/vsftpd ]
}

system_vsftpd_enabled() {
  [ -e /etc/init.d/vsftpd ] || [ -e /lib/systemd/system/vsftpd.service ] || return 1
  if command -v systemctl >/dev/null &&
    [ "$(systemctl is-enabled vsftpd.service 2>/dev/null || true)" = enabled ]; then
    return 0
  fi
  compgen -G '/etc/rc[2345].d/S*vsftpd' >/dev/null
}

all_done() {
  local p
  for p in "${unpacked[@]}"; do unpacked_current "$p" || return 1; done
  account_ready || return 1
  ! system_vsftpd_enabled && ! system_vsftpd_running
}

if all_done; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  exec sudo ATUALIZA_FTP_SERVERS_DIR="$dest" bash "$0" "$@"
fi

mkdir -p "$dest"
chmod 755 "$dest"
cat >"$dest/README" <<'EOF'
FTP servers for Atualiza's tests and benchmarks, unpacked from Debian's .deb files by
scripts/deps/ftp.sh (the packages conflict, so only vsftpd is installed as a package).
Nothing here runs by itself: the tests start the servers on 127.0.0.1 with temporary
configurations. vsftpd/account holds the test account's name and password (root only).
EOF

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

download() {
  local package=$1
  # apt drops privileges to _apt for downloads; let it write the work folder.
  if getent passwd _apt >/dev/null; then chown _apt "$work"; fi
  if ! (cd "$work" && apt-get download -qq "$package" 2>/dev/null); then
    apt-get update -qq
    (cd "$work" && apt-get download -qq "$package")
  fi
}

for package in "${unpacked[@]}"; do
  unpacked_current "$package" && continue
  echo "ftp deps: unpacking $package into $dest/$package"
  rm -f "$work"/*.deb
  download "$package"
  deb=$(ls "$work"/"${package}"_*.deb)
  version=$(dpkg-deb -f "$deb" Version)
  rm -rf "$dest/$package.new"
  dpkg -x "$deb" "$dest/$package.new"
  echo "$version" >"$dest/$package.new/.version"
  rm -rf "$dest/$package"
  mv "$dest/$package.new" "$dest/$package"
done

# Every library the unpacked servers need must come from ftp.txt; say which one is missing.
missing=$(ldd "$dest"/pure-ftpd/usr/sbin/pure-ftpd "$dest"/pure-ftpd/usr/bin/pure-pw \
  "$dest"/proftpd-core/usr/sbin/proftpd "$dest"/proftpd-core/usr/lib/proftpd/mod_deflate.so |
  grep 'not found' || true)
if [ -n "$missing" ]; then
  echo "ftp deps: libraries missing for the unpacked FTP servers (add them to ftp.txt):" >&2
  echo "$missing" >&2
  exit 1
fi

if ! account_ready; then
  echo "ftp deps: setting up the system account $account for vsftpd's test sessions"
  mkdir -p "$dest/vsftpd/home"
  chmod 755 "$dest/vsftpd" "$dest/vsftpd/home"
  # vsftpd changes into the home folder before the configured root, and PAM (pam_shells)
  # refuses a shell that is not listed in /etc/shells.
  if ! getent passwd "$account" >/dev/null; then
    useradd --system --user-group --no-create-home --home-dir "$dest/vsftpd/home" \
      --shell /bin/sh "$account"
  else
    usermod --home "$dest/vsftpd/home" --shell /bin/sh "$account"
  fi
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  echo "$account:$password" | chpasswd --crypt-method SHA512
  (umask 077 && echo "$account $password" >"$dest/vsftpd/account.new")
  mv "$dest/vsftpd/account.new" "$dest/vsftpd/account"
fi

if system_vsftpd_enabled; then
  echo "ftp deps: disabling the system vsftpd service (the tests start their own)"
  if command -v systemctl >/dev/null && [ -e /lib/systemd/system/vsftpd.service ]; then
    systemctl disable --quiet vsftpd.service 2>/dev/null || true
  fi
  if [ -e /etc/init.d/vsftpd ]; then
    update-rc.d vsftpd disable >/dev/null 2>&1 || true
  fi
fi
if system_vsftpd_running; then
  echo "ftp deps: stopping the system vsftpd service"
  if systemd_running; then
    systemctl stop vsftpd.service
  else
    /etc/init.d/vsftpd stop >/dev/null
  fi
fi
if system_vsftpd_enabled || system_vsftpd_running; then
  echo "ftp deps: could not disable the system vsftpd service" >&2
  exit 1
fi
