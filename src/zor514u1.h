// The main window: two rows of text, the minute of the previous opening and
// the minute of this one. At opening it reads the settings file and restores
// the window's place and size; at close it records them with this opening's
// minute.
#pragma once

#include <cstdint>

#include "forms/controls.h"
#include "forms/forms.h"

class TZOR514f1 : public forms::TForm {
 public:
  forms::TLabel laTxtPrevOpening;
  forms::TLabel laTxtDateTimeOfThisOpening;
  forms::TLabel laThisOpening;
  forms::TLabel laPrevOpening;
  forms::TMemo Memo1;

 private:
  std::uint8_t bPrevOpening = 0;
  std::uint8_t bThisOpening = 0;

 public:
  void FormClose(forms::TObject* Sender, forms::TCloseAction& Action);
  void FormCreate(forms::TObject* Sender);
};

extern TZOR514f1* ZOR514f1;
