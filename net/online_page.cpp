#include "net/online_page.h"

namespace qvn::net {

void draw_online_page(OnlinePage& page, ui::PageContext& ctx, Settings& settings) {
  draw_conntest_section(page.conn_test, ctx, settings);
  ui::wrapped_text(kDim, "Go online from the game's own online menu; these settings apply when it connects.");
}

}  // namespace qvn::net
