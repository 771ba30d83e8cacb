#include "Sections.h"

#include <QShowEvent>

TSectionsFrm::TSectionsFrm(const QString& path, QWidget* parent) : QDialog(parent), path_(path) {}

void TSectionsFrm::Button1Click() {}
void TSectionsFrm::Button2Click() { reject(); }
void TSectionsFrm::V1Click() {}
void TSectionsFrm::H1Click() {}
void TSectionsFrm::SectionListViewDblClick() {}
std::uint32_t TSectionsFrm::FindSectionFlags(const std::string&) { return SelectedSectionFlags; }
void TSectionsFrm::showEvent(QShowEvent* event) { QDialog::showEvent(event); }
void TSectionsFrm::FormCreate() {}
void TSectionsFrm::openSelectedHeader(bool) {}
