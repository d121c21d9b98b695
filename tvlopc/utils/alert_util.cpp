/*
 * Hands each request to the one bound presenter; until one is bound, requests are dropped and no
 * callback runs.
 */
#include "utils/alert_util.h"

namespace {
AlertUtil::Presenter& presenter() {
    static AlertUtil::Presenter p;
    return p;
}
}  // namespace

void AlertUtil::setPresenter(Presenter p) { presenter() = std::move(p); }

void AlertUtil::show(const AlertRequest& request) {
    if (const Presenter& p = presenter()) {
        p(request);
    }
}
