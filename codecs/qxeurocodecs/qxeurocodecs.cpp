// The plug-in of the single-byte European and DOS code pages: one codec
// class per page, created by ProgID "Quillet.CharCodec." + page name.
#include <qx/qcom/PluginEntry.h>

#include "eurocodecs.h"

namespace {

// {5F43F01F-0CAA-4B3F-8A92-5E9729615727}
constexpr QXCLSID kClsidCP1250 = {0x5F43F01F, 0x0CAA, 0x4B3F, {0x8A, 0x92, 0x5E, 0x97, 0x29, 0x61, 0x57, 0x27}};
// {4E77C0B4-CCA1-4523-A5AB-326FC28DD6A0}
constexpr QXCLSID kClsidCP1251 = {0x4E77C0B4, 0xCCA1, 0x4523, {0xA5, 0xAB, 0x32, 0x6F, 0xC2, 0x8D, 0xD6, 0xA0}};
// {013D4DF0-0B0C-482B-81CA-2C15B4B934A5}
constexpr QXCLSID kClsidCP1253 = {0x013D4DF0, 0x0B0C, 0x482B, {0x81, 0xCA, 0x2C, 0x15, 0xB4, 0xB9, 0x34, 0xA5}};
// {8F290F77-1851-4F8F-AB86-589BD43F916F}
constexpr QXCLSID kClsidCP1254 = {0x8F290F77, 0x1851, 0x4F8F, {0xAB, 0x86, 0x58, 0x9B, 0xD4, 0x3F, 0x91, 0x6F}};
// {DDA5ACCE-BBDB-4224-99EF-C6BF74380277}
constexpr QXCLSID kClsidCP1255 = {0xDDA5ACCE, 0xBBDB, 0x4224, {0x99, 0xEF, 0xC6, 0xBF, 0x74, 0x38, 0x02, 0x77}};
// {959DF019-85D8-49E3-B3C2-1E4EA13D6781}
constexpr QXCLSID kClsidCP1256 = {0x959DF019, 0x85D8, 0x49E3, {0xB3, 0xC2, 0x1E, 0x4E, 0xA1, 0x3D, 0x67, 0x81}};
// {E4C5166F-2E25-403C-8E7A-509731CA2B3E}
constexpr QXCLSID kClsidCP1257 = {0xE4C5166F, 0x2E25, 0x403C, {0x8E, 0x7A, 0x50, 0x97, 0x31, 0xCA, 0x2B, 0x3E}};
// {BB484400-B192-416D-B976-5062A139BC91}
constexpr QXCLSID kClsidCP1258 = {0xBB484400, 0xB192, 0x416D, {0xB9, 0x76, 0x50, 0x62, 0xA1, 0x39, 0xBC, 0x91}};
// {5CF0F68E-800B-4A3B-9807-9B68522F5DB1}
constexpr QXCLSID kClsidCP737 = {0x5CF0F68E, 0x800B, 0x4A3B, {0x98, 0x07, 0x9B, 0x68, 0x52, 0x2F, 0x5D, 0xB1}};
// {8575372E-70C5-42A6-B6DD-00A08FF5F3B1}
constexpr QXCLSID kClsidCP775 = {0x8575372E, 0x70C5, 0x42A6, {0xB6, 0xDD, 0x00, 0xA0, 0x8F, 0xF5, 0xF3, 0xB1}};
// {0618FC02-C5DC-48B5-A2F5-761D05368B1D}
constexpr QXCLSID kClsidCP850 = {0x0618FC02, 0xC5DC, 0x48B5, {0xA2, 0xF5, 0x76, 0x1D, 0x05, 0x36, 0x8B, 0x1D}};
// {EB5CA8D8-D8A6-4667-B59C-21EF405F1E8E}
constexpr QXCLSID kClsidCP852 = {0xEB5CA8D8, 0xD8A6, 0x4667, {0xB5, 0x9C, 0x21, 0xEF, 0x40, 0x5F, 0x1E, 0x8E}};
// {D0BF7B1F-2E5D-4CCA-9B71-A95965306EDD}
constexpr QXCLSID kClsidCP855 = {0xD0BF7B1F, 0x2E5D, 0x4CCA, {0x9B, 0x71, 0xA9, 0x59, 0x65, 0x30, 0x6E, 0xDD}};
// {4F7BE3C2-12C8-43AE-9EA4-9223D73D0FD6}
constexpr QXCLSID kClsidCP857 = {0x4F7BE3C2, 0x12C8, 0x43AE, {0x9E, 0xA4, 0x92, 0x23, 0xD7, 0x3D, 0x0F, 0xD6}};
// {64AD3BCF-2DB7-4A85-A45F-5D7E762C656F}
constexpr QXCLSID kClsidCP858 = {0x64AD3BCF, 0x2DB7, 0x4A85, {0xA4, 0x5F, 0x5D, 0x7E, 0x76, 0x2C, 0x65, 0x6F}};
// {8CA7D4E8-FB07-4070-984C-B6795A00B5F3}
constexpr QXCLSID kClsidCP862 = {0x8CA7D4E8, 0xFB07, 0x4070, {0x98, 0x4C, 0xB6, 0x79, 0x5A, 0x00, 0xB5, 0xF3}};
// {AC4A1838-3EDD-4504-B172-C7B99E3CDA42}
constexpr QXCLSID kClsidCP866 = {0xAC4A1838, 0x3EDD, 0x4504, {0xB1, 0x72, 0xC7, 0xB9, 0x9E, 0x3C, 0xDA, 0x42}};

// Each row ties a codec class to the id it is created by. The compiler does not check the pairing:
// with two constants swapped the table still builds, and each id then creates the other page's
// codec. The classes come from expanding QX_EURO_PAGE_CLASSES over QX_EURO_PAGES, so a page must
// be in that list before it can have a row here, and being in the list does not add the row. New
// rows go before classEntryEnd(), which closes the table. constinit makes the compiler reject the
// table if it would need code at start-up to fill it.
constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<qxeurocodecs::CQXCharCodecCP1250>(kClsidCP1250),
    qx::qcom::classEntry<qxeurocodecs::CQXCharCodecCP1251>(kClsidCP1251),
    qx::qcom::classEntry<qxeurocodecs::CQXCharCodecCP1253>(kClsidCP1253),
    qx::qcom::classEntry<qxeurocodecs::CQXCharCodecCP1254>(kClsidCP1254),
    qx::qcom::classEntry<qxeurocodecs::CQXCharCodecCP1255>(kClsidCP1255),
    qx::qcom::classEntry<qxeurocodecs::CQXCharCodecCP1256>(kClsidCP1256),
    qx::qcom::classEntry<qxeurocodecs::CQXCharCodecCP1257>(kClsidCP1257),
    qx::qcom::classEntry<qxeurocodecs::CQXCharCodecCP1258>(kClsidCP1258),
    qx::qcom::classEntry<qxeurocodecs::CQXCharCodecCP737>(kClsidCP737),
    qx::qcom::classEntry<qxeurocodecs::CQXCharCodecCP775>(kClsidCP775),
    qx::qcom::classEntry<qxeurocodecs::CQXCharCodecCP850>(kClsidCP850),
    qx::qcom::classEntry<qxeurocodecs::CQXCharCodecCP852>(kClsidCP852),
    qx::qcom::classEntry<qxeurocodecs::CQXCharCodecCP855>(kClsidCP855),
    qx::qcom::classEntry<qxeurocodecs::CQXCharCodecCP857>(kClsidCP857),
    qx::qcom::classEntry<qxeurocodecs::CQXCharCodecCP858>(kClsidCP858),
    qx::qcom::classEntry<qxeurocodecs::CQXCharCodecCP862>(kClsidCP862),
    qx::qcom::classEntry<qxeurocodecs::CQXCharCodecCP866>(kClsidCP866),
    qx::qcom::classEntryEnd(),
};

}  // namespace

// Has to stand in this source file and after the table, because s_classes sits in an unnamed
// namespace and cannot be named from elsewhere. That also lets the other plug-ins use the same
// name for their own tables without a clash. The codecs made from these rows share the constant
// page tables, but each one creates its own encoder and decoder in its constructor.
QX_PLUGIN_MODULE(s_classes);
