#pragma once
// Tk's own dialogs (message boxes, yes/no questions, file and folder choosers) speak Polish, as the rest of
// the program does, whatever the system's language.

namespace zv::tk {
class TkApp;
}

namespace zv::app {

// Switches Tk's message catalogue to Polish for the interpreter of `tk`; the stock dialogs opened afterwards
// use it for their buttons, labels and warnings.
void use_polish_stock_dialogs(zv::tk::TkApp& tk);

// Tk names its message boxes and questions "Dialog" for the window manager's icon name, which task bars show in
// place of the title; from this call on they carry their own title there too.
void name_stock_dialogs_by_title(zv::tk::TkApp& tk);

}  // namespace zv::app
