#include "UPeInfor.h"

#include <QShowEvent>

TPeInfor::TPeInfor(QWidget* parent) : QDialog(parent) {}

void TPeInfor::LoadSummary(const tessaly::PeHeaderSummary&) {}
void TPeInfor::SubBtnClick() {}
void TPeInfor::CharBtnClick() {}
void TPeInfor::showEvent(QShowEvent* event) { QDialog::showEvent(event); }
QLineEdit* TPeInfor::fieldByName(const char*) const { return nullptr; }
