#include "platform/rt/RtString.h"
#include "platform/rt/SysString.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(SysString, CopiesTextWithLengthPrefixAndTerminator) {
    SysString s = SysAllocString(u"Plantillas Dinámicas");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 20u);
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<char*>(s) - 4, 4);
    EXPECT_EQ(bytes, 40u); // the prefix counts bytes
    EXPECT_EQ(s[20], u'\0');
    EXPECT_EQ(morvik::FromSysString(s), QStringLiteral("Plantillas Dinámicas"));
    SysFreeString(s);
}

TEST(SysString, EmbeddedNullsCountAndNullIsEmpty) {
    const char16_t raw[] = {u'a', 0, u'b'};
    SysString s = SysAllocStringLen(raw, 3);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(morvik::FromSysString(s).size(), 3);
    SysFreeString(s);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_TRUE(morvik::FromSysString(nullptr).isEmpty());
    SysFreeString(nullptr);

    SysString zeros = SysAllocStringLen(nullptr, 2);
    EXPECT_EQ(zeros[0], 0);
    EXPECT_EQ(SysStringLen(zeros), 2u);
    SysFreeString(zeros);
}

TEST(SysString, RoundTripsThroughQString) {
    const QString text = QStringLiteral("GESTIÓN GENERAL ñ €");
    SysString s = morvik::ToSysString(text);
    EXPECT_EQ(morvik::FromSysString(s), text);
    SysFreeString(s);
}

TEST(RtString, HeaderBeforeTheFirstCharacter) {
    RtChar* s = morvik::ToRtString(QStringLiteral("966"));
    ASSERT_NE(s, nullptr);
    const RtStringHeader* h = morvik::RtHeader(s);
    EXPECT_EQ(h->codePage, 1200);
    EXPECT_EQ(h->elemSize, 2);
    EXPECT_EQ(h->refCount, 1);
    EXPECT_EQ(h->length, 3);
    EXPECT_EQ(s[3], u'\0');
    EXPECT_EQ(morvik::FromRtString(s), QStringLiteral("966"));
    RtStringRelease(s);
}

TEST(RtString, ReferencesCountUpAndTheLastReleaseFrees) {
    RtChar* s = RtStringAlloc(u"758", 3);
    EXPECT_EQ(RtStringAddRef(s), s);
    EXPECT_EQ(RtStringRefCount(s), 2);
    {
        morvik::RtStringRef scoped(s);
        EXPECT_EQ(RtStringRefCount(s), 3);
    }
    EXPECT_EQ(RtStringRefCount(s), 2);
    RtStringRelease(s);
    EXPECT_EQ(RtStringRefCount(s), 1);
    RtStringRelease(s); // frees; address sanitizer builds catch a leak or a double free here

    EXPECT_EQ(RtStringAlloc(u"", 0), nullptr); // the empty runtime string is null
    EXPECT_EQ(RtStringAddRef(nullptr), nullptr);
    RtStringRelease(nullptr);
    EXPECT_EQ(RtStringLength(nullptr), 0);
}

TEST(RtString, ConstantsAreNeverCountedOrFreed) {
    struct {
        RtStringHeader h{1200, 2, -1, 2};
        char16_t chars[3] = {u'4', u'2', 0};
    } constant;
    RtChar* s = constant.chars;
    RtStringAddRef(s);
    RtStringRelease(s);
    RtStringRelease(s);
    EXPECT_EQ(RtStringRefCount(s), -1);
    EXPECT_EQ(morvik::FromRtString(s), QStringLiteral("42"));
}
