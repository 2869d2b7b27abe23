#include "zor514u1.h"

#include <cstdint>
#include <functional>
#include <string>

#include "rtl/clock.h"
#include "rtl/numtext.h"
#include "settings/inifile.h"
#include "settings/template.h"

TZOR514f1* ZOR514f1 = nullptr;

namespace {

// The layout description of TZOR514f1: the window and its controls, in
// creation order, as the window first comes up.
void LayoutTZOR514f1(TZOR514f1& form) {
  form.SetBounds(326, 166, 448, 240);
  form.SetCaption("ZOR514f1");
  form.OnClose = std::bind_front(&TZOR514f1::FormClose, &form);
  form.OnCreate = std::bind_front(&TZOR514f1::FormCreate, &form);

  form.laPrevOpening.SetBounds(224, 8, 79, 16);
  form.laPrevOpening.SetCaption("laPrevOpening");
  form.InsertControl(form.laPrevOpening);

  form.laThisOpening.SetBounds(224, 32, 78, 16);
  form.laThisOpening.SetCaption("laThisOpening");
  form.InsertControl(form.laThisOpening);

  form.laTxtPrevOpening.SetBounds(16, 8, 193, 16);
  form.laTxtPrevOpening.SetCaption("Minute of hour of previous opening:");
  form.InsertControl(form.laTxtPrevOpening);

  form.laTxtDateTimeOfThisOpening.SetBounds(16, 32, 193, 16);
  form.laTxtDateTimeOfThisOpening.SetCaption("Minute of hour of this opening:");
  form.InsertControl(form.laTxtDateTimeOfThisOpening);

  // Each caption names the value of its row.
  form.laTxtPrevOpening.SetLabelFor(form.laPrevOpening);
  form.laTxtDateTimeOfThisOpening.SetLabelFor(form.laThisOpening);

  form.Memo1.SetBounds(243, 86, 150, 90);
  form.Memo1.Lines.Clear();
  form.Memo1.Lines.Add("Memo1");
  form.InsertControl(form.Memo1);
}

[[maybe_unused]] const bool kLayoutRegistered = forms::RegisterLayout(&LayoutTZOR514f1);

}  // namespace

// Shows this opening's minute and the one recorded at the previous opening,
// puts the window where it was, and keeps this opening's minute for the close.
void TZOR514f1::FormCreate([[maybe_unused]] forms::TObject* Sender) {
  std::uint16_t wHour = 0;
  std::uint16_t wMin = 0;
  std::uint16_t wSec = 0;
  std::uint16_t wMilli = 0;

  Memo1.SetVisible(false);
  rtl::DecodeTime(rtl::Now(), wHour, wMin, wSec, wMilli);
  bThisOpening = static_cast<std::uint8_t>(wMin);
  laThisOpening.SetCaption(rtl::IntToStr(bThisOpening));
  {
    TIniFile dfIniFile(settings::kFileName);
    bPrevOpening = static_cast<std::uint8_t>(dfIniFile.ReadInteger("Previously", "Opened At", 255));
    ZOR514f1->SetTop(
        dfIniFile.ReadInteger("Position and size", "Top of window- from top of screen", 10));
    ZOR514f1->SetLeft(dfIniFile.ReadInteger("Position and size", "Left", 30));
    ZOR514f1->SetHeight(dfIniFile.ReadInteger("Position and size", "Height", 100));
    ZOR514f1->SetWidth(dfIniFile.ReadInteger("Position and size", "Width", 500));
  }  // dfIniFile released here, and also when a read fails
  if (bPrevOpening == 255) {
    laPrevOpening.SetCaption("No record of previous opening");
  } else {
    laPrevOpening.SetCaption(rtl::IntToStr(bPrevOpening));
  }
  bPrevOpening = static_cast<std::uint8_t>(wMin);
}

// Seeds the settings file from its template when there is none, then records
// this opening's minute and the window's place and size.
void TZOR514f1::FormClose([[maybe_unused]] forms::TObject* Sender,
                          [[maybe_unused]] forms::TCloseAction& Action) {
  const std::string sTmp = settings::kFileName;
  if (!FileExists(sTmp)) {
    Memo1.Lines.Clear();
    for (const char* line : settings::kTemplateLines) Memo1.Lines.Add(line);
    Memo1.Lines.SaveToFile(sTmp);
  }
  TIniFile dfIniFile(sTmp);
  dfIniFile.WriteInteger("Previously", "Opened At", bPrevOpening);
  dfIniFile.WriteInteger("Position and size", "Top of window- from top of screen", ZOR514f1->Top());
  dfIniFile.WriteInteger("Position and size", "Left", ZOR514f1->Left());
  dfIniFile.WriteInteger("Position and size", "Height", ZOR514f1->Height());
  dfIniFile.WriteInteger("Position and size", "Width", ZOR514f1->Width());
}  // dfIniFile released here, and also when a write fails
