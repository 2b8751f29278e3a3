// Fuzz target: any bytes read as a compiled catalogue either are refused or give a catalogue
// whose look-ups stay inside it; any Plural-Forms value either is refused or gives a rule whose
// index stays below its number of forms.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/catalog.h"
#include "common/i18n.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qvn;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const Result<Catalog> cat = Catalog::parse(bytes)) {
    (void)cat->find("Cancel");
    (void)cat->find_plural("%d file", 3);
  }
  if (std::optional<PluralRule> rule = PluralRule::parse(bytes)) {
    for (unsigned long n : {0ul, 1ul, 2ul, 5ul, 11ul, 21ul, 101ul, ~0ul})
      if (rule->index(n) < 0 || rule->index(n) >= rule->forms()) std::abort();
  }
  return 0;
}
