#pragma once
// The machinery every JSON store shares: the content in memory, loaded from its file once on first use
// (defaults when the file is missing or unusable), and whole-file atomic writes whose failures never reach
// the caller. Operations run one at a time, in the order they were called, on the store's own worker
// thread, so the GUI thread never waits for the disk. The store must outlive the operations it was asked
// to do (its owner awaits them).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <QCoroTask>
#include <QLoggingCategory>

#include "core/WorkerThread.h"
#include "storage/StorageLocation.h"
#include "storage/StoreFile.h"

namespace pelm {

template <typename Content>
struct JsonCodec {
    std::optional<Content> (*decode)(const QByteArray& bytes);  // nullopt: not a valid file
    QByteArray (*encode)(const Content& content);
};

template <typename Content>
class JsonStore {
public:
    JsonStore(const StorageLocation& location, std::string_view filename, Content defaults,
              JsonCodec<Content> codec, const QLoggingCategory& category)
        : file_(location.url(filename), category)
        , cache_(std::move(defaults))
        , codec_(codec)
        , worker_(std::string(filename)) {}

    // A copy of the content, loading the file first if this store has not yet.
    QCoro::Task<Content> read() {
        auto job = [this]() -> Content {
            return loaded();
        };
        co_return co_await worker_.run(job);
    }

    // Replaces the whole content and writes it; the old file is never read by this store afterwards.
    QCoro::Task<> replace(Content content) {
        auto job = [this, content = std::move(content)] {
            store(content);
        };
        co_await worker_.run(std::move(job));
    }

    // Loads, lets `edit` change the content, and writes it when `edit` returns true.
    QCoro::Task<> edit(std::function<bool(Content&)> edit) {
        auto job = [this, edit = std::move(edit)] {
            Content content = loaded();
            if (edit(content)) {
                store(std::move(content));
            }
        };
        co_await worker_.run(std::move(job));
    }

    const std::filesystem::path& path() const noexcept { return file_.path(); }

private:
    // Worker thread only, from here on.
    const Content& loaded() {
        if (isLoaded_) {
            return cache_;
        }
        isLoaded_ = true;  // the file is tried once per store, whatever the outcome
        auto [status, bytes] = file_.read();
        if (status != StoreFile::ReadStatus::ok) {
            return cache_;
        }
        if (auto decoded = codec_.decode(bytes)) {
            cache_ = std::move(*decoded);
        } else {
            file_.keepAsideBeforeNextWrite();
        }
        return cache_;
    }

    void store(Content content) {
        cache_ = std::move(content);
        isLoaded_ = true;
        file_.write(codec_.encode(cache_));
    }

    StoreFile file_;
    Content cache_;
    bool isLoaded_ = false;
    JsonCodec<Content> codec_;
    WorkerThread worker_;  // last: it finishes the queued operations before the rest goes away
};

}  // namespace pelm
