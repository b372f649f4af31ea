// The instruction families, each registering its mnemonics. A new family adds its
// registration function here.
#include "tools/translator/translator.h"

namespace translator {

const EmitterTable& AllEmitters() {
  static const EmitterTable table = [] {
    EmitterTable t;
    RegisterControlEmitters(&t);
    RegisterIntegerEmitters(&t);
    RegisterFlagEmitters(&t);
    RegisterStringEmitters(&t);
    RegisterX87Emitters(&t);
    RegisterSseEmitters(&t);  // after the flag family: its lahf also models comiss
    RegisterMmxEmitters(&t);
    RegisterSystemEmitters(&t);
    return t;
  }();
  return table;
}

}  // namespace translator
