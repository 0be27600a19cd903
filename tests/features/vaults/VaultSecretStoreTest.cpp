/*
 * Checks how vault passwords are saved, found, read and removed through KeychainVaultSecretStore,
 * against a keychain in memory. A test queues answers at the gate or arms a failure in the
 * keychain, calls the store, and then looks at the result, the recorded prompts or the stored
 * bytes.
 */
#include "features/vaults/VaultSecretStore.h"
#include "platform/Keychain.h"

#include <gtest/gtest.h>

using namespace vaults;
using platform::FakeUserPresenceGate;
using platform::MemoryKeychain;
using platform::PresenceResult;

namespace {

// The order of the members matters: keychain takes the address of gate, and store the address of
// keychain, so each must be built before its user and destroyed after it. GoogleTest builds a new
// fixture for each test, so no item or queued answer carries over.
struct SecretStoreTest : ::testing::Test {
    FakeUserPresenceGate gate;
    MemoryKeychain keychain{&gate};
    KeychainVaultSecretStore store{KeychainVaultSecretStore::defaultService(),
                                   KeychainVaultSecretStore::defaultAccessGroup(), &keychain};
    QUuid id = QUuid::createUuid();
    QString account() const { return VaultRecord::idText(id); }
};

}  // namespace

TEST_F(SecretStoreTest, SaveReplacesAndKeepsOneItemPerVault) {
    ASSERT_TRUE(store.save(QStringLiteral("first"), id, true).ok());
    ASSERT_TRUE(store.save(QStringLiteral("second ü"), id, true).ok());
    ASSERT_TRUE(store.save(QStringLiteral("second ü"), id, true).ok());
    EXPECT_EQ(keychain.itemCount(), 1);
    EXPECT_EQ(keychain.peek(QStringLiteral("com.quelvo.Tarnwick.Vault"), account()),
              std::optional<QByteArray>("second \xc3\xbc"));
    // QUuid prints lower-case digits, so this holds only if idText() converts them; a change of
    // case would change the account name.
    EXPECT_EQ(account(), account().toUpper());
    EXPECT_EQ(store.accessGroup(), QStringLiteral("com.quelvo.Tarnwick"));
}

TEST_F(SecretStoreTest, PresenceCheckNeverPrompts) {
    EXPECT_FALSE(store.hasItem(id));
    EXPECT_TRUE(store.remove(id).ok()) << "a missing item is no failure";
    ASSERT_TRUE(store.save(QStringLiteral("pw"), id, true).ok());
    EXPECT_TRUE(store.hasItem(id));
    // The gate records the reason of each prompt. The list is still empty although the item was
    // saved as needing presence, so looking it up asked nobody.
    EXPECT_TRUE(gate.reasons().empty());
    ASSERT_TRUE(store.remove(id).ok());
    EXPECT_FALSE(store.hasItem(id));
}

TEST_F(SecretStoreTest, ReadBehindThePresenceCheck) {
    ASSERT_TRUE(store.save(QStringLiteral("pw"), id, true).ok());
    VaultResult<std::optional<QString>> read = store.read(id, true, QStringLiteral("Use saved password"));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), std::optional<QString>(QStringLiteral("pw")));
    ASSERT_EQ(gate.reasons().size(), 1u);
    EXPECT_EQ(gate.reasons()[0], QStringLiteral("Use saved password"));

    // Cancelled, or nobody to ask: no password and no failure.
    gate.enqueue(PresenceResult::cancelled);
    // Queued answers are used up in order, one per read, so the two rounds of the loop see
    // cancelled and then unavailable.
    gate.enqueue(PresenceResult::unavailable);
    for (int i = 0; i < 2; ++i) {
        read = store.read(id, true, QStringLiteral("r"));
        ASSERT_TRUE(read.ok());
        EXPECT_FALSE(read.value());
    }
    // Answered wrongly: a failure with the table's sentence.
    gate.enqueue(PresenceResult::failed);
    read = store.read(id, true, QStringLiteral("r"));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().errorDescription(), QStringLiteral("Wrong password."));
    // No prompt allowed for an item that needs one.
    read = store.read(id, false, QStringLiteral("r"));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().errorDescription(), QStringLiteral("Authentication required."));
    // Missing item: nothing.
    read = store.read(QUuid::createUuid(), true, QStringLiteral("r"));
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read.value());
}

TEST_F(SecretStoreTest, DataThatIsNotUtf8ReadsAsNothing) {
    // Planted directly in the keychain, because save() takes a QString and encodes it itself. The
    // byte 0xff cannot occur in UTF-8.
    keychain.putRaw(KeychainVaultSecretStore::defaultService(), account(), QByteArray("\xff\xfe", 2), false);
    VaultResult<std::optional<QString>> read = store.read(id, true, QStringLiteral("r"));
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read.value());
}

TEST_F(SecretStoreTest, KeychainFailuresReadAsTableSentences) {
    keychain.failNext(QStringLiteral("add"), QStringLiteral("User interaction is not allowed."));
    VaultResult<void> saved = store.save(QStringLiteral("pw"), id, true);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().errorDescription(), QStringLiteral("Authentication required."));
    keychain.failNext(QStringLiteral("remove"), QString());
    // With no text from the keychain the general sentence is used; the unknown text further down
    // comes through unchanged.
    EXPECT_EQ(store.remove(id).error().errorDescription(), QStringLiteral("Operation failed."));
    keychain.failNext(QStringLiteral("find"), QStringLiteral("boom"));
    // hasItem() returns a plain bool, so a failed lookup looks the same as a missing item.
    EXPECT_FALSE(store.hasItem(id));
    keychain.failNext(QStringLiteral("copy"), QStringLiteral("The keyring is corrupt"));
    EXPECT_EQ(store.read(id, true, QStringLiteral("r")).error().errorDescription(),
              QStringLiteral("The keyring is corrupt"));
}
