#include "zelvaro/app/shell/stock_dialogs.h"

#include "zelvaro/app/tk/tk_app.h"

namespace zv::app {

void use_polish_stock_dialogs(zv::tk::TkApp& tk) {
  tk.call({"package", "require", "msgcat"});
  tk.call({"::msgcat::mclocale", "pl"});
}

void name_stock_dialogs_by_title(zv::tk::TkApp& tk) {
  // The icon name is set when the box is built; the box is mapped once built, and the window manager follows
  // a later change of the name.
  tk.call({"bind", "Dialog", "<Map>", "+if {\"%W\" eq [winfo toplevel %W]} {wm iconname %W [wm title %W]}"});
}

}  // namespace zv::app
