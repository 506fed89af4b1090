#pragma once

#include "app/core/BatchViewModel.h"
#include "app/core/LocalAPIMessage.h"
#include "storage/ExportProfile.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <string>
#include <string_view>
#include <vector>

namespace tessvane {



// Turns each request of the local API into an answer by acting on the
// workspace exactly as the window would. Runs on the main thread, so API
// calls and user actions never overlap except at the awaits of the import
// and export routes. Every failure is an answer ({"error": message}, the
// messages in English since clients match on them); nothing is thrown.
class LocalAPIRouter {
public:
    explicit LocalAPIRouter(BatchViewModel& model);

    QCoro::Task<LocalAPIResponse> handle(LocalAPIRequest request);

    // Whether the request carries one "authorization: Bearer <token>" (the
    // scheme in any case), the token compared in constant time for a given
    // length.
    static bool authorize(const LocalAPIRequest& request, std::string_view token);
    // The first profile with that name, letter case ignored, no trimming.
    const ExportProfile* findProfile(std::string_view name) const;

private:
    QCoro::Task<LocalAPIResponse> route(const LocalAPIRequest& request);
    LocalAPIResponse status() const;
    LocalAPIResponse imagesList() const;
    LocalAPIResponse updateSettings(const LocalAPIRequest& request);
    LocalAPIResponse clearAll();
    LocalAPIResponse updateQuality(const std::string& idText, const LocalAPIRequest& request);
    LocalAPIResponse removeImage(const std::string& idText);
    QCoro::Task<LocalAPIResponse> importFiles(LocalAPIRequest request);
    QCoro::Task<LocalAPIResponse> exportAll(LocalAPIRequest request);
    QCoro::Task<LocalAPIResponse> exportSingleImage(std::string idText, LocalAPIRequest request);
    LocalAPIResponse profilesList() const;
    LocalAPIResponse upsertProfile(const LocalAPIRequest& request);
    LocalAPIResponse deleteProfile(const std::string& segment);

    QPointer<BatchViewModel> m_model;
};

}  // namespace tessvane
