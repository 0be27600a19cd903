/*
 * Stores, finds, reads and removes secrets by service and account, either in the desktop's secret
 * service through libsecret or in a map in memory. On the libsecret side every operation first
 * checks that the libraries can be opened and routes their log messages, then talks to the service
 * synchronously, so a call can block its thread. Whether an item needs a presence check is kept as
 * an attribute on the item itself, written when it is added and read back before its secret is
 * released. The in-memory side follows the same order of checks under one mutex and can be armed
 * to fail a chosen call once.
 */
#include "platform/Keychain.h"
#include "platform/ConsoleLog.h"
#include "platform/LazyLibrary.h"

// GLib names a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <atomic>
#include <mutex>
#include <cstring>

namespace platform {

namespace {

// Not owned: nothing here deletes the replacement, so it must outlive its use or be taken out with
// setShared(nullptr) first.
std::atomic<Keychain*> gSharedKeychain{nullptr};

// Stored with each item that add() writes, as this value or "none". Changing either string would
// make items already saved read as needing no presence check.
constexpr const char* kPresenceAttribute = "access-control";
constexpr const char* kPresenceValue = "user-presence";

// Searching, storing and clearing share this one schema. The lookups pass only service and
// account, so they match an item whatever its presence attribute says.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.quelvo.Tarnwick.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {kPresenceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

KeychainResult failure(GError* error, const char* fallback) {
    // The message is copied into a QString before the error is freed below. A null error, or one
    // without text, gives the fallback.
    KeychainResult r{KeychainStatus::failed, QString::fromUtf8(error && error->message ? error->message : fallback)};
    if (error)
        g_error_free(error);
    return r;
}

// Frees a search result list at the end of a scope.
struct ItemList {
    // Owns the list and a reference on each element, so an item taken from it is valid only while
    // this object lives. Copying the struct would free the list twice.
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

bool itemNeedsPresence(SecretRetrievable* item) {
    GHashTable* attributes = secret_retrievable_get_attributes(item);
    if (!attributes)
        return false;
    // The value belongs to the table, so it is compared before the table is released. An item
    // without the attribute counts as needing no presence.
    const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, kPresenceAttribute));
    const bool presence = value && std::strcmp(value, kPresenceValue) == 0;
    g_hash_table_unref(attributes);
    return presence;
}

void secretServiceMessage(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    qCWarning(twLibraries).noquote() << "[libsecret]" << QString::fromUtf8(message);
}

// What libsecret says when no secret service answers (a desktop without a
// keyring) goes to tarnwick.libraries, not to standard error: the caller has
// the failure as a value and shows it where it matters.
void routeSecretServiceMessages() {
    // Each call to g_log_set_handler registers one more handler, and searches may start on several
    // threads, so this runs once per process.
    static std::once_flag once;
    std::call_once(once, [] {
        // G_LOG_LEVEL_ERROR is left out, so messages of that level keep GLib's own handling.
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                        G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
        g_log_set_handler("libsecret", levels, secretServiceMessage, nullptr);
    });
}

// The secret service is reached through libsecret, opened on first use: a
// machine without it has no keychain, which every call reports as a failure.
bool secretServiceLibrary() {
    // libgobject is asked for as well because ItemList releases its items with g_object_unref.
    // This has to come before any other call into either library.
    return platform::libraryAvailable("libsecret-1.so") && platform::libraryAvailable("libgobject-2.0.so");
}

KeychainResult noSecretServiceLibrary() {
    return {KeychainStatus::failed, QStringLiteral("The keychain cannot be reached: libsecret is not installed.")};
}

// Items of the service and account; with unlock, a locked collection may ask
// the secret service's own unlock prompt.
KeychainResult search(const QString& service, const QString& account, bool unlock, ItemList* out) {
    if (!secretServiceLibrary())
        return noSecretServiceLibrary();
    routeSecretServiceMessages();
    // Named variables keep the UTF-8 bytes alive while libsecret reads them through constData().
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    GError* error = nullptr;
    // No flag asks for the secrets themselves: a search brings back items and their attributes,
    // and copySecret() fetches the secret as a separate step once presence is settled.
    const int flags = SECRET_SEARCH_ALL | (unlock ? SECRET_SEARCH_UNLOCK : 0);
    out->items = secret_password_search_sync(schema(), static_cast<SecretSearchFlags>(flags), nullptr, &error,
                                             "service", s.constData(), "account", a.constData(), nullptr);
    if (error)
        return failure(error, "The keychain could not be searched.");
    // An empty list without an error means no match, so success guarantees callers at least one
    // element to read.
    return {out->items ? KeychainStatus::success : KeychainStatus::itemNotFound, {}};
}

}  // namespace

Keychain& Keychain::shared() {
    if (Keychain* k = gSharedKeychain.load())
        return *k;
    // Built on the first call that finds no replacement set; with no gate given, it uses the
    // shared one.
    static SecretServiceKeychain secretService;
    return secretService;
}

void Keychain::setShared(Keychain* keychain) { gSharedKeychain.store(keychain); }

// ---------------------------------------------------------------------------
// SecretServiceKeychain

KeychainResult SecretServiceKeychain::add(const QString& service, const QString& account, const QByteArray& secret,
                                          bool requireUserPresence) {
    ItemList existing;
    // Storing in libsecret replaces an item with equal attributes, and would put a second one
    // beside an item that differs only in presence. Searching first by service and account alone
    // catches both cases, without an unlock prompt.
    const KeychainResult found = search(service, account, false, &existing);
    if (found.status == KeychainStatus::failed)
        return found;
    if (found.ok())
        return {KeychainStatus::failed, QStringLiteral("The specified item already exists in the keychain.")};

    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    const QByteArray label = s + " (" + a + ')';
    // The size is passed explicitly, so a secret with zero bytes in it is kept whole.
    SecretValue* value = secret_value_new(secret.constData(), secret.size(), "application/octet-stream");
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.constData(), value, nullptr, &error, "service", s.constData(),
        "account", a.constData(), kPresenceAttribute, requireUserPresence ? kPresenceValue : "none", nullptr);
    // Released before the result is looked at, so the failure path frees it too.
    secret_value_unref(value);
    if (!stored || error)
        return failure(error, "The item could not be stored in the keychain.");
    return {KeychainStatus::success, {}};
}

KeychainResult SecretServiceKeychain::remove(const QString& service, const QString& account) {
    if (!secretServiceLibrary())
        return noSecretServiceLibrary();
    routeSecretServiceMessages();
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    GError* error = nullptr;
    // The presence attribute is not part of the match, so an item that needs presence is removed
    // without asking the gate. False without an error means nothing matched.
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", s.constData(),
                                                        "account", a.constData(), nullptr);
    if (error)
        return failure(error, "The item could not be removed from the keychain.");
    return {removed ? KeychainStatus::success : KeychainStatus::itemNotFound, {}};
}

KeychainResult SecretServiceKeychain::copySecret(const QString& service, const QString& account,
                                                 const std::optional<QString>& promptReason, SecretBytes* secret) {
    ItemList items;
    // One argument governs both kinds of prompt: with a reason the search may also ask to unlock
    // the collection, without one neither prompt appears.
    const KeychainResult found = search(service, account, promptReason.has_value(), &items);
    if (!found.ok())
        return found;
    auto* item = static_cast<SecretRetrievable*>(items.items->data);
    // Presence is settled before the secret is requested, so a refused or cancelled check returns
    // without the secret ever reaching this process.
    if (itemNeedsPresence(item)) {
        if (!promptReason)
            return {KeychainStatus::interactionNotAllowed, QStringLiteral("User interaction is not allowed.")};
        // Looked up at each read rather than at construction, so a shared gate replaced later is
        // the one used.
        UserPresenceGate& gate = gate_ ? *gate_ : UserPresenceGate::shared();
        const PresenceOutcome presence = gate.confirm(*promptReason);
        switch (presence.result) {
        case PresenceResult::confirmed:
            break;
        case PresenceResult::cancelled:
        case PresenceResult::unavailable:
            // Nobody could answer: the caller falls back to a typed password.
            return {KeychainStatus::userCanceled, {}};
        case PresenceResult::failed:
            return {KeychainStatus::failed, QStringLiteral("User authentication failed.")};
        }
    }
    GError* error = nullptr;
    SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &error);
    // A null value can come without an error; failure() then reports the fallback text.
    if (error || !value)
        return failure(error, "The item is locked.");
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // The data belongs to the value, so the bytes are copied out before it is released. The length
    // is needed because the secret need not be text.
    secret->bytes() = QByteArray(data, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return {KeychainStatus::success, {}};
}

KeychainResult SecretServiceKeychain::find(const QString& service, const QString& account) {
    ItemList items;
    const KeychainResult found = search(service, account, false, &items);
    if (!found.ok())
        return found;
    // Answered from the attributes alone: no secret is fetched and the gate is not asked.
    if (itemNeedsPresence(static_cast<SecretRetrievable*>(items.items->data)))
        return {KeychainStatus::interactionNotAllowed, {}};
    return {KeychainStatus::success, {}};
}

// ---------------------------------------------------------------------------
// MemoryKeychain

bool MemoryKeychain::takeFailure(const QString& call, KeychainResult* out) {
    // The caller must hold mutex_. The entry is erased once its message is copied out, so after
    // failNext("add", "x") one add() fails with "x" and the next one acts normally.
    auto it = failures_.find(call);
    if (it == failures_.end())
        return false;
    *out = {KeychainStatus::failed, it->second};
    failures_.erase(it);
    return true;
}

KeychainResult MemoryKeychain::add(const QString& service, const QString& account, const QByteArray& secret,
                                   bool requireUserPresence) {
    std::lock_guard lock(mutex_);
    KeychainResult r;
    if (takeFailure(QStringLiteral("add"), &r))
        return r;
    const auto key = std::make_pair(service, account);
    // Checked by service and account only, so an existing item blocks the add even when its
    // presence flag differs.
    if (items_.count(key))
        return {KeychainStatus::failed, QStringLiteral("The specified item already exists in the keychain.")};
    items_[key] = Item{secret, requireUserPresence};
    return {KeychainStatus::success, {}};
}

KeychainResult MemoryKeychain::remove(const QString& service, const QString& account) {
    std::lock_guard lock(mutex_);
    KeychainResult r;
    if (takeFailure(QStringLiteral("remove"), &r))
        return r;
    return {items_.erase(std::make_pair(service, account)) ? KeychainStatus::success : KeychainStatus::itemNotFound,
            {}};
}

KeychainResult MemoryKeychain::copySecret(const QString& service, const QString& account,
                                          const std::optional<QString>& promptReason, SecretBytes* secret) {
    // The item is copied out so that the lock is released before the gate is asked. A prompt may
    // wait long, and holding the mutex, which is not recursive, would block every other call
    // meanwhile.
    Item item;
    {
        std::lock_guard lock(mutex_);
        KeychainResult r;
        // The name to arm here is "copy", not the method's own name.
        if (takeFailure(QStringLiteral("copy"), &r))
            return r;
        auto it = items_.find(std::make_pair(service, account));
        if (it == items_.end())
            return {KeychainStatus::itemNotFound, {}};
        item = it->second;
    }
    if (item.presence) {
        if (!promptReason)
            return {KeychainStatus::interactionNotAllowed, QStringLiteral("User interaction is not allowed.")};
        const PresenceOutcome presence = gate_->confirm(*promptReason);
        if (presence.result == PresenceResult::cancelled || presence.result == PresenceResult::unavailable)
            return {KeychainStatus::userCanceled, {}};
        if (presence.result == PresenceResult::failed)
            return {KeychainStatus::failed, QStringLiteral("User authentication failed.")};
    }
    secret->bytes() = item.secret;
    wipeSecret(item.secret);
    return {KeychainStatus::success, {}};
}

KeychainResult MemoryKeychain::find(const QString& service, const QString& account) {
    std::lock_guard lock(mutex_);
    KeychainResult r;
    if (takeFailure(QStringLiteral("find"), &r))
        return r;
    auto it = items_.find(std::make_pair(service, account));
    if (it == items_.end())
        return {KeychainStatus::itemNotFound, {}};
    // An item that needs presence exists all the same; callers must not read this status as
    // missing.
    return {it->second.presence ? KeychainStatus::interactionNotAllowed : KeychainStatus::success, {}};
}

void MemoryKeychain::failNext(const QString& call, const QString& message) {
    std::lock_guard lock(mutex_);
    // One message is kept per call name: arming the same name twice before it is used replaces the
    // first message rather than queuing a second failure.
    failures_[call] = message;
}

void MemoryKeychain::putRaw(const QString& service, const QString& account, const QByteArray& secret,
                            bool requireUserPresence) {
    std::lock_guard lock(mutex_);
    // Unlike add(), this overwrites an existing item and leaves armed failures untouched.
    items_[std::make_pair(service, account)] = Item{secret, requireUserPresence};
}

// Reads past the presence rule and armed failures. No value means no item, while an item with an
// empty secret gives an empty array.
std::optional<QByteArray> MemoryKeychain::peek(const QString& service, const QString& account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(std::make_pair(service, account));
    if (it == items_.end())
        return std::nullopt;
    return it->second.secret;
}

bool MemoryKeychain::needsPresence(const QString& service, const QString& account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(std::make_pair(service, account));
    // False also when there is no such item.
    return it != items_.end() && it->second.presence;
}

int MemoryKeychain::itemCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
}

}  // namespace platform
