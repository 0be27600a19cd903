#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <utility>
#include <vector>

// The settings both applications share, with their defaults. Values are
// property-list values: bool, qint64, and string arrays (QVariantList).
using SettingsDefaultsList = std::vector<std::pair<QString, QVariant>>;

const SettingsDefaultsList& generalSettingsDefaults();
const SettingsDefaultsList& menuSettingsDefaults();
const SettingsDefaultsList& scanningSizeDefaults();
const SettingsDefaultsList& ignoreListDefaults();

// The four tables merged in that order (a later key replaces an earlier one).
QVariantMap settingsDefaultsTable();

// Run once per process at start-up, before any window: registers the table
// in the app-group suite (else the standard defaults), stores every default
// whose key holds no stored value yet, and synchronizes. Whichever
// application starts first fills the suite for the other.
void registerSettingsDefaults();
