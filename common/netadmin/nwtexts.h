/*
 * Fixed texts of the network administration: file names, command lines, the
 * lines of the generated files and the log texts.
 */
#ifndef NWTEXTS_H
#define NWTEXTS_H

/* Files */
inline constexpr const char *NETWORK_CONFIG_FILE = "/etc/network/interfaces";
/* Written by ResetNetwork with mode 0644: the host name and a line feed. */
inline constexpr const char *ETC_HOSTNAME_FILE = "/etc/hostname";
/* ResetNetwork writes it only when byDHCP is 0; with DHCP the DHCP client keeps it. */
inline constexpr const char *RESOLV_CONF_FILE = "/etc/resolv.conf";
/* ResetNetwork writes it on every reset; it stays empty unless byDHCPv6 is 1. */
inline constexpr const char *DHCPV6_CONF_FILE = "/etc/dhcpv6.conf";
inline constexpr const char *PROC_NET_ROUTE = "/proc/net/route";
inline constexpr const char *PROC_NET_IPV6_ROUTE = "/proc/net/ipv6_route";
inline constexpr const char *HTTP_CONF_FILE = "/etc/lighttpd/lighttpd.conf";
inline constexpr const char *HTTP_CERT_DIR = "/etc/lighttpd/certs";
inline constexpr const char *HTTP_CERT_FILE = "/etc/lighttpd/certs/lighttpd.pem";
/* Where openssl writes a new certificate before it replaces the old one. */
inline constexpr const char *HTTP_CERT_NEW_FILE = "/etc/lighttpd/certs/lighttpd.pem.new";

/* Commands */
inline constexpr const char *CMD_IFDOWN = "ifdown -af";
/* ResetNetwork starts it detached only after the interfaces file has been committed, so networking
   comes up from the new file. */
inline constexpr const char *CMD_NETWORKING_RESTART = "/etc/init.d/networking restart";
/* Run before dhcpv6.conf is rewritten, so no running client is left using the old file. */
inline constexpr const char *CMD_KILL_DHCP6C = "killall dhcp6c";
/* Its -c path must stay the same as DHCPV6_CONF_FILE; it is started only when byDHCPv6 is 1. */
inline constexpr const char *CMD_START_DHCP6C = "dhcp6c -c /etc/dhcpv6.conf eth0";
/* Run by ResetNetworkServices after WriteHTTPConf and CheckAndRenewCert; CMD_HTTPD_STOP is run
   instead when byHTTPMode is 0. */
inline constexpr const char *CMD_HTTPD_RESTART = "/etc/init.d/httpd restart";
inline constexpr const char *CMD_HTTPD_STOP = "/etc/init.d/httpd stop";

/* One network service: its init script commands. */
struct tstServiceScript {
  /* Run by ResetNetworkServices when the service's mode is non-zero. */
  const char *pszStart;
  /* Run when the service's mode is 0. */
  const char *pszStop;
};
inline constexpr tstServiceScript SERVICE_SSH = {"/etc/init.d/sshd start", "/etc/init.d/sshd stop"};
inline constexpr tstServiceScript SERVICE_FTP = {"/etc/init.d/ftpd start", "/etc/init.d/ftpd stop"};
inline constexpr tstServiceScript SERVICE_TELNET = {"/etc/init.d/telnetd start", "/etc/init.d/telnetd stop"};

/* openssl arguments for the self-signed certificate; the key and the
 * certificate go into one file (both -keyout and -out name it). */
inline constexpr const char *OPENSSL_PROGRAM = "openssl";
/* An environment assignment in NAME=value form. */
inline constexpr const char *OPENSSL_CONF_ENV = "OPENSSL_CONF=/etc/ssl/openssl.cnf";
inline constexpr int HTTP_CERT_DAYS_VALID = 365;
/* Stays below HTTP_CERT_DAYS_VALID: a certificate that is 350 days old still has 15 of its 365
   days left. */
inline constexpr long HTTP_CERT_RENEW_DAYS = 350;

/* The interfaces file */
inline constexpr const char *IFACES_HEAD[] = {
    "# The loopback interface\n", "auto lo\n", "iface lo inet loopback\n\n",
    "# Wired or wireless interfaces\n", "auto eth0\n"};
/* Followed by IFACES_DHCP_HOSTNAME with the host name, which RefusedSetting has checked first. */
inline constexpr const char *IFACES_DHCP = "iface eth0 inet dhcp\n";
inline constexpr const char *IFACES_DHCP_HOSTNAME = "                hostname %s\n";
inline constexpr const char *IFACES_STATIC = "iface eth0 inet static\n";
inline constexpr const char *IFACES_ADDRESS = "                address %s\n";
inline constexpr const char *IFACES_NETMASK = "                netmask %s\n";
inline constexpr const char *IFACES_NETWORK = "                network %u.%u.%u.%u\n";
inline constexpr const char *IFACES_BROADCAST = "                broadcast %u.%u.%u.%u\n";
/* Written only when the IPv4 gateway is non-empty and does not begin with 0.0.0.0. */
inline constexpr const char *IFACES_ROUTE = "up route add default gw %s metric 0\n";
/* Written only when the IPv6 address is still non-empty after NormaliseRecord has emptied the zero
   forms. */
inline constexpr const char *IFACES_INET6 = "iface eth0 inet6 static\n";
inline constexpr const char *IFACES_ADDRESS6 = "                 address %s\n";
/* Takes byPrefix1v6 cast to int, so a prefix length such as 64 is written as a number. */
inline constexpr const char *IFACES_NETMASK6 = "                 netmask %i\n";
inline constexpr const char *IFACES_GATEWAY6 = "                 gateway %s\n";
/* %d is 1 with autoconfiguration, else 0. */
inline constexpr const char *IFACES_SYSCTL[] = {
    "up sysctl -w net.ipv6.conf.eth0.autoconf=%d > /dev/null || true\n",
    "up sysctl -w net.ipv6.conf.eth0.accept_ra=%d > /dev/null || true\n",
    "pre-up sysctl -w net.ipv6.conf.default.autoconf=%d > /dev/null || true\n",
    "pre-up sysctl -w net.ipv6.conf.default.accept_ra=%d > /dev/null || true\n"};
/* Compared as a prefix; a static record whose mask begins with it gets SUBNET_DEFAULT, and
   TXT_RN_SUBNET_ZERO is logged. */
inline constexpr const char *SUBNET_ZERO = "0.0.0.0";
inline constexpr const char *SUBNET_DEFAULT = "255.255.255.0";
/* IPv6 texts that stand for "no address". */
inline constexpr const char *IPV6_ZERO_FORMS[] = {"0:0:0:0:0:0:0:0", "0::0"};

/* resolv.conf */
inline constexpr const char *RESOLV_SEARCH = "search %s\n";
/* The IPv4 server line is written only when it is non-empty; the IPv6 server line is always
   written. */
inline constexpr const char *RESOLV_NAMESERVER = "nameserver %s\n";

/* dhcpv6.conf */
inline constexpr const char *DHCPV6_HEAD[] = {
    "interface eth0 {\n", "\tsend ia-na 0;\n", "\trequest domain-name-servers;\n",
    "\trequest domain-name;\n", "\tscript \"/etc/network/dhcp6c-script\";\n", "};\n\n",
    "id-assoc na 0 {\n"};
/* Written inside the id-assoc block only when an IPv6 address is set. */
inline constexpr const char *DHCPV6_ADDRESS = "\taddress %s 3600;\n";
/* Closes the id-assoc block that the last DHCPV6_HEAD line opens. */
inline constexpr const char *DHCPV6_TAIL = "};\n\n";

/* Characters an address text may hold where it ends up in a shell command
 * of the network scripts. */
inline constexpr const char *IPV4_TEXT_CHARS = "0123456789.";
/* RefusedSetting checks the IPv4 set against the IPv4 texts only for a static setup, and this set
   against the IPv6 address and gateway every time. */
inline constexpr const char *IPV6_TEXT_CHARS = "0123456789abcdefABCDEF:.";

/* Log and error texts */
inline constexpr const char *TXT_RN_FOPEN_IFACES = "ResetNetwork fopen NETWORK_CONFIG_FILE";
/* Each of these texts goes both to NwSysError and to the log when that file cannot be written. */
inline constexpr const char *TXT_RN_FOPEN_HOSTNAME = "ResetNetwork fopen ETC_HOSTNAME_FILE";
inline constexpr const char *TXT_RN_FOPEN_RESOLV = "ResetNetwork fopen /etc/resolv.conf";
inline constexpr const char *TXT_RN_FOPEN_DHCPV6 = "ResetNetwork fopen /etc/dhcpv6.conf";
inline constexpr const char *TXT_RN_SUBNET_ZERO = "Subnetmask 0.0.0.0!";
/* %s: the setting refused. */
inline constexpr const char *TXT_RN_REFUSED =
    "ResetNetwork: %s refused (character not allowed), network files kept";
inline constexpr const char *TXT_GND_SOCK = "GetNetworkData: sock";
inline constexpr const char *TXT_GND_ROUTE = "GetNetworkData: /proc/net/route";
inline constexpr const char *TXT_GND_ROUTE6 = "GetNetworkData: /proc/net/ipv6_route";
inline constexpr const char *TXT_GND_RESOLV = "GetNetworkData: /etc/resolv.conf";
inline constexpr const char *TXT_RNI_SOCKET = "ResetNWInterface socket";
inline constexpr const char *TXT_RNI_MIIPHY = "ResetNWInterface: SIOCGMIIPHY on %s failed: %s\n";
inline constexpr const char *TXT_LINK_SOCKET = "GetNWLinkInfo socket";
inline constexpr const char *TXT_LINK_MIIPHY = "GetNWLinkInfo: SIOCGMIIPHY on %s failed: %s\n";
inline constexpr const char *TXT_MII_READ = "SIOCGMIIREG on %s failed: %s\n";
inline constexpr const char *TXT_MII_WRITE = "SIOCSMIIREG on %s failed: %s\n";
inline constexpr const char *TXT_MII_ABSENT = "  No MII transceiver present!.";
/* Messages for bits 7, 9, 10, 11, 14, 15 of the control register. */
struct tstMiiControlMessage {
  /* A mask with one bit set: 0x0080 is bit 7, 0x8000 is bit 15. */
  unsigned short wBit;
  /* Starts with two blanks and ends with a line feed, like the other MII texts. */
  const char *pszText;
};
inline constexpr tstMiiControlMessage MII_CONTROL_MESSAGES[] = {
    {0x0080, "  Internal Collision-Test enabled!\n"},
    {0x0200, "  Restarted auto-negotiation in progress!\n"},
    {0x0400, "  Transceiver isolated from the MII!\n"},
    {0x0800, "  Transceiver powered down!\n"},
    {0x4000, "  Transceiver in loopback mode!\n"},
    {0x8000, "  Transceiver currently being reset!\n"}};
inline constexpr const char *TXT_HTTP_MISSING = "WriteHTTPConf : %s missing";
inline constexpr const char *TXT_CERT_MISSING = "Missing https certificate -> generate new";
/* The %lu takes an unsigned long day count. */
inline constexpr const char *TXT_CERT_AGE = "https certificate is %lu days old";
inline constexpr const char *TXT_CERT_VALID = "https certificate still valid";
inline constexpr const char *TXT_CERT_OLD = "https certificate to old -> generate new";
inline constexpr const char *TXT_CERT_FORK = "[ERROR] fork() fehlgeschlagen";
/* Takes a text and then an int. */
inline constexpr const char *TXT_CERT_FAILED = "gen of cert failed: %s %d";
inline constexpr const char *TXT_CERT_INCOMPLETE = "gen of cert failed: no complete key and certificate";
inline constexpr const char *TXT_CERT_DONE = "https certificate generated";

#endif
