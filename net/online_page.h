// The Online page: the online settings the game gets when it starts, the connection test and
// the Friends area.
#pragma once

#include "common/settings.h"
#include "common/ui/widgets.h"
#include "net/conntest_section.h"

namespace qvn::net {

struct OnlinePage {
  ConnTest conn_test;
};

void draw_online_page(OnlinePage& page, ui::PageContext& ctx, Settings& settings);

}  // namespace qvn::net
