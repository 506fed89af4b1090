#pragma once

#include "app/core/BatchViewModel.h"
#include "app/core/LocalAPIMessage.h"
#include "storage/ExportProfile.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <string>
#include <string_view>
#include <variant>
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
    using Captures = std::vector<std::string>;
    using SyncHandler = LocalAPIResponse (LocalAPIRouter::*)(const LocalAPIRequest&, const Captures&);
    using AsyncHandler = QCoro::Task<LocalAPIResponse> (LocalAPIRouter::*)(LocalAPIRequest, Captures);

    // One route: the method, the path below /v1 ("images/*/export": a star
    // takes any one segment, handed to the handler), what a client is told
    // when the body does not have the route's shape (empty for a route that
    // reads no body), and the handler. A handler says a body is malformed by
    // throwing; the router answers 400 with the route's text.
    struct Route {
        std::string_view method;
        std::string_view pattern;
        std::string_view bodyUsage;
        std::variant<SyncHandler, AsyncHandler> handler;
    };
    static const std::vector<Route>& routes();
    // The route the request names, with what its stars took; none when no
    // route matches.
    static const Route* find(const LocalAPIRequest& request, Captures& captures);

    LocalAPIResponse statusResponse() const;

    LocalAPIResponse status(const LocalAPIRequest& request, const Captures& captures);
    LocalAPIResponse imagesList(const LocalAPIRequest& request, const Captures& captures);
    LocalAPIResponse updateSettings(const LocalAPIRequest& request, const Captures& captures);
    LocalAPIResponse clearAll(const LocalAPIRequest& request, const Captures& captures);
    LocalAPIResponse updateQuality(const LocalAPIRequest& request, const Captures& captures);
    LocalAPIResponse removeImage(const LocalAPIRequest& request, const Captures& captures);
    QCoro::Task<LocalAPIResponse> importFiles(LocalAPIRequest request, Captures captures);
    QCoro::Task<LocalAPIResponse> exportAll(LocalAPIRequest request, Captures captures);
    QCoro::Task<LocalAPIResponse> exportSingleImage(LocalAPIRequest request, Captures captures);
    LocalAPIResponse profilesList(const LocalAPIRequest& request, const Captures& captures);
    LocalAPIResponse upsertProfile(const LocalAPIRequest& request, const Captures& captures);
    LocalAPIResponse deleteProfile(const LocalAPIRequest& request, const Captures& captures);

    QPointer<BatchViewModel> m_model;
};

}  // namespace tessvane
