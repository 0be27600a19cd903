/*
 * Looks up a type identifier from an extension or a file name, then tests whether that identifier
 * conforms to broader types. A table sends each extension through both steps, so the identifier
 * found by the first call is the input of the second. The checks after the table cover input that
 * must give no identifier and pairs that must not conform.
 */
#include "platform/TypeRegistry.h"

#include <gtest/gtest.h>

using platform::TypeRegistry;

TEST(TypeRegistry, ExtensionsAndConformance) {
    struct Case {
        const char* ext;
        const char* id;
        const char* conformsTo;
    };
    for (const Case& c : {Case{"jpg", "public.jpeg", "public.image"}, Case{"JPEG", "public.jpeg", "public.content"},
                          Case{"heic", "public.heic", "public.image"}, Case{"heif", "public.heif", "public.image"},
                          Case{"png", "public.png", "public.data"}, Case{"mov", "com.apple.quicktime-movie", "public.movie"},
                          Case{"mp3", "public.mp3", "public.audio"}, Case{"zip", "public.zip-archive", "public.archive"},
                          Case{"dmg", "com.apple.disk-image-udif", "com.apple.disk-image"},
                          Case{"pkg", "com.apple.installer-package-archive", "public.archive"},
                          Case{"pdf", "com.adobe.pdf", "public.content"}}) {
        const auto id = TypeRegistry::identifierForExtension(c.ext);
        // ASSERT leaves the test here, because the lines below dereference the optional.
        ASSERT_TRUE(id) << c.ext;
        EXPECT_EQ(*id, QString(c.id)) << c.ext;
        EXPECT_TRUE(TypeRegistry::conforms(*id, c.conformsTo)) << c.ext;
        EXPECT_TRUE(TypeRegistry::conforms(*id, *id));
    }
    EXPECT_FALSE(TypeRegistry::identifierForExtension("weird"));
    EXPECT_FALSE(TypeRegistry::identifierForExtension(""));
    EXPECT_FALSE(TypeRegistry::conforms("public.plain-text", "public.image"));
    EXPECT_FALSE(TypeRegistry::conforms("public.image", "public.jpeg"));  // not downwards
    // Equal strings are not enough: an identifier conforms to itself only if the registry knows
    // it, as the ones in the table do.
    EXPECT_FALSE(TypeRegistry::conforms("com.example.nothing", "com.example.nothing"));
    EXPECT_EQ(TypeRegistry::identifierForFileName("/a/b/Photo.HEIC"), QString("public.heic"));
    EXPECT_FALSE(TypeRegistry::identifierForFileName(".jpg"));  // a hidden name, no extension
    // Bundles are folders: their extensions name no data type.
    EXPECT_FALSE(TypeRegistry::identifierForExtension("app"));
}
