// MD5 is declared beside its abstract digest.
#ifndef QX_CRYPTO_MD5DIGEST_H
#define QX_CRYPTO_MD5DIGEST_H

#include <qx/crypto/MessageDigest.h>

#endif  // QX_CRYPTO_MD5DIGEST_H
