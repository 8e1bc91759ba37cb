/* The floor of the start-up bench: a bare Tk window of the main window's size and title, nothing in it. */
#include <tcl.h>
#include <tk.h>

int main(int argc, char** argv) {
  (void)argc;
  Tcl_FindExecutable(argv[0]);
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) return 1;
  if (Tcl_Eval(interp, "wm title . ZELVARO; wm geometry . 1640x940") != TCL_OK) return 1;
  Tk_MainLoop();
  return 0;
}
