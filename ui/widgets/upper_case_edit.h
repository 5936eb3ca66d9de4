#pragma once
// Call signs and locators are written in capitals: a line edit that turns what
// the user types into capitals as it comes, with the cursor left where it was.

class QLineEdit;

namespace ui {

void keep_upper_case(QLineEdit* edit);

}  // namespace ui
