#pragma once

#include "app/core/BatchViewModel.h"
#include "common/Json.h"
#include "storage/ExportProfile.h"

#include <QUuid>

#include <string>

// The JSON bodies the local API answers with, built from the workspace's
// records. Clients read these keys: they change only with the API's version.
namespace tessvane::LocalAPIPayloads {

// An identifier as the API writes it: upper case, no braces.
std::string uuidText(const QUuid& id);

Json image(const ImportedImage& image);
Json exportResult(const ExportOutcome& outcome);
Json profile(const ExportProfile& profile);

}  // namespace tessvane::LocalAPIPayloads
