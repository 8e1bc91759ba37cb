#include "zelvaro/app/shell/stock_dialogs.h"

#include "zelvaro/app/tk/tk_app.h"

namespace zv::app {

void use_polish_stock_dialogs(zv::tk::TkApp& tk) {
  tk.call({"package", "require", "msgcat"});
  tk.call({"::msgcat::mclocale", "pl"});
}

}  // namespace zv::app
