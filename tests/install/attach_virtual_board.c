/* Preloaded into the guide's quick-start programs: plugs in a virtual board before main,
 * so the programs run unchanged against the installed library without hardware. */
#include <quorvix/quorvix_sim.h>

__attribute__((constructor)) static void attach_virtual_board(void) {
  qvxsim_props props = qvxsim_default_props();
  props.fps = 200;
  qvxsim_attach(QVXSIM_KIND_USB3, &props);
}
