// The instantiations the library and its users share.
#include <qx/lang/Str1HashMap.h>

namespace qx {

template class Str1HashMap<Reference<ComObject>>;
template class Str1HashMap<Str1>;
template class Str1HashMap<void*>;
template class Str1HashMapLC<Reference<ComObject>>;
template class Str1HashMapLC<Str1>;
template class Str1HashMapLC<void*>;

}  // namespace qx
