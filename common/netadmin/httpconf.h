/* Fixed parts of the web server configuration. */
#ifndef HTTPCONF_H
#define HTTPCONF_H

/* Files the web server serves itself from /zebapp/www (every other URL goes
 * to the web backend). */
inline constexpr const char *HTTP_STATIC_FILES[] = {
    "/css/style.css",          "/css/tiny2.style.css",       "/js/additional-methods.min.js",
    "/js/common.js",           "/js/jqClock.kiro.js",        "/js/jquery-1.9.1.min.js",
    "/js/jquery-tinybox2.min.js", "/js/jquery.validate.min.js", "/img/close.png",
    "/img/delete.png",         "/img/file.png",              "/img/header_line.png",
    "/img/linen.png",          "/img/logo-footer.png",       "/img/logo.png",
    "/img/preload.gif",        "/img/value_err.png"};
/* Prefixed to each static URL in the alias lines, so "/css/style.css" maps to
   "/zebapp/www/css/style.css". No slash is needed between them because every listed URL starts
   with one. The head's server.document-root line holds the same path as a literal, so the two must
   be changed together. */
inline constexpr const char *HTTP_DOCUMENT_ROOT = "/zebapp/www";

/* Lines up to the port's socket blocks; %u is the port. */
inline constexpr const char *HTTP_CONF_HEAD[] = {
    "# Root directory and server port\n",
    "server.document-root = \"/zebapp/www\" \n\n",
    "server.port = %u\n",
    "server.upload-dirs = ( \"/ram\" )\n",
    "server.feature-flags = (\n",
    "  \"server.clock-jump-restart\" => 0\n",
    ")\n\n",
    "$SERVER[\"socket\"] == \":%u\" {\n",
    "    ssl.engine = \"enable\"\n",
    "    ssl.pemfile = \"%s\"\n",
    "}\n",
    "$SERVER[\"socket\"] == \"[::]:%u\" {\n",
    "    ssl.engine = \"enable\"\n",
    "    ssl.pemfile = \"%s\"\n",
    "}\n",
    "\n# Log file\n",
    "server.errorlog = \"/var/log/lighttpd.log\"\n",
    "\n# Limit data transfer speed and connections count\n",
    "server.kbytes-per-second   = 1024\n",
    "server.max-connections     = 32\n",
    "server.max-keep-alive-idle = 3\n",
    "\n# Limit request size to 20MB (required for firmware updates)\n",
    "server.max-request-size = 20971520\n",
    "\n# The system user to use\n",
    "server.username = \"httpd\"\n",
    "\n# List of modules to load\n",
    ("server.modules = (\"mod_authn_file\", \"mod_auth\", \"mod_access\", \"mod_accesslog\", \"mod_fastcgi\", "
     "\"mod_indexfile\", \"mod_staticfile\", \"mod_alias\", \"mod_openssl\")\n"),
    "server.stream-request-body = 0\n\n",
    "# Statische Pfade als Alias definieren (werden direkt bedient)\n",
    "alias.url = (\n"};
/* One alias line per static file: URL, document root, URL. */
inline constexpr const char *HTTP_CONF_ALIAS = "    \"%s\" => \"%s%s\",\n";
/* Closes the alias.url list that the last head line opens. Every alias entry before it ends with a
   comma, so this bracket directly follows the last entry's comma. */
inline constexpr const char *HTTP_CONF_ALIAS_END = ")\n\n";
/* One block per static file: no FastCGI for it. */
inline constexpr const char *HTTP_CONF_STATIC_BLOCK = "$HTTP[\"url\"] == \"%s\" {\n    fastcgi.server = ()\n}\n";
/* Written after the per-URL static blocks. Its fastcgi.server sends "/" to the single backend
   process over a Unix socket. The static blocks set fastcgi.server empty only for their own URLs.
   The auth.require on "/" applies basic authentication from /etc/webuser to every URL, static
   files included. Only the mime types listed here get a content type. */
inline constexpr const char *HTTP_CONF_TAIL[] = {
    "\n",
    "# FastCGI Konfiguration\n",
    "fastcgi.server = (\n",
    "    \"/\" => (\n",
    "        \"kiro-handler\" => (\n",
    "            \"socket\" => \"/tmp/kiro_fcgi.sock\",\n",
    "            \"bin-path\" => \"/zebapp/bin/kiro_fcgi_app\",\n",
    "            \"max-procs\" => 1,\n",
    "            \"check-local\" => \"disable\",\n",
    "            \"kill-signal\" => 15\n",
    "        )\n",
    "    )\n",
    ")\n",
    "\n# Dir listing is not allowed\n",
    "\n# Mime types assignment\n",
    "mimetype.assign = (\n",
    "  \".html\" => \"text/html\",\n",
    "  \".txt\"  => \"text/plain\",\n",
    "  \".jpg\"  => \"image/jpeg\",\n",
    "  \".png\"  => \"image/png\",\n",
    "  \".gif\"  => \"image/gif\",\n",
    "  \".js\"   => \"application/x-javascript\",\n",
    "  \".css\"  => \"text/css\"\n",
    ")\n",
    "\n# File extensions to exclude\n",
    "static-file.exclude-extensions = ( \"~\", \".inc\" )\n",
    "\n# The index file name\n",
    "index-file.names = ( \"index.html\" )\n",
    "\n# Authentication\n",
    "auth.backend = \"htpasswd\"\n",
    "auth.backend.htpasswd.userfile = \"/etc/webuser\"\n",
    "auth.require = ( \"/\" => \n",
    "    (\n",
    "    \"method\"  => \"basic\",\n",
    "    \"realm\"   => \"ZEB web access\",\n",
    "    \"require\" => \"user=zeb\"\n",
    "    )\n",
    ")\n\n"};

#endif
