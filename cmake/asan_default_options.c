/* Sanitizer builds only: the runtimes' built-in options of every program.
 *
 * Inside the twin every process gets the virtual clock and the PHY model
 * preloaded (LD_PRELOAD and /etc/ld.so.preload), so the sanitizer runtime is
 * never first in the list of libraries; its link-order check would end each
 * program at start. Programs started with a cleared environment (entered
 * commands, init scripts, programs started by the daemon) do not inherit an
 * ASAN_OPTIONS, so the setting is compiled in. ASAN_OPTIONS still adds to it.
 *
 * Undefined behaviour ends the program like an ASan finding does, so that a
 * report of a program inside a twin (whose output no test reads) still fails
 * the test. UBSAN_OPTIONS still adds to it. */
const char *__asan_default_options(void);
const char *__ubsan_default_options(void);

__attribute__((visibility("default"), used)) const char *__asan_default_options(void) {
  return "verify_asan_link_order=0";
}

__attribute__((visibility("default"), used)) const char *__ubsan_default_options(void) {
  return "halt_on_error=1:print_stacktrace=1";
}
