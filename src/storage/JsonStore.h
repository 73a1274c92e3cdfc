#pragma once
// The machinery every JSON store shares: the content in memory, loaded from its file once on first use
// (defaults when the file is missing or unusable), and whole-file atomic writes whose failures never reach
// the caller. A location that keeps no files gives a store that lives in memory only. Operations run one at a
// time, in the order they were called, on the store's own worker thread, so the GUI thread never waits for
// the disk. The functions a store is given run there too, in that order, so they may also touch files that
// belong with the content. The store must outlive the operations it was asked to do (its owner awaits them).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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
    // Called once, after the file has been read and decoded (never when it was missing or unusable);
    // answers whether it changed the content, which is then written.
    using AfterLoad = std::function<bool(Content&)>;

    JsonStore(const StorageLocation& location, std::string_view filename, Content defaults,
              JsonCodec<Content> codec, const QLoggingCategory& category, AfterLoad afterLoad = {})
        : path_(location.url(filename))
        , file_(location.keepsFiles() ? std::optional<StoreFile>(std::in_place, path_, category)
                                      : std::nullopt)
        , cache_(std::move(defaults))
        , codec_(codec)
        , afterLoad_(std::move(afterLoad))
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

    // Replaces the whole content with what `make` returns and writes it, without reading the file.
    QCoro::Task<> replaceWith(std::function<Content()> make) {
        auto job = [this, make = std::move(make)] {
            store(make());
        };
        co_await worker_.run(std::move(job));
    }

    // Loads, then returns what `look` finds in the content; writes nothing.
    template <typename Look>
    QCoro::Task<std::invoke_result_t<Look&, const Content&>> inspect(Look look) {
        auto job = [this, look = std::move(look)]() mutable {
            return look(loaded());
        };
        co_return co_await worker_.run(std::move(job));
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

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    // Worker thread only, from here on.
    const Content& loaded() {
        if (isLoaded_) {
            return cache_;
        }
        isLoaded_ = true;  // the file is tried once per store, whatever the outcome
        if (!file_) {
            return cache_;
        }
        auto [status, bytes] = file_->read();
        if (status != StoreFile::ReadStatus::ok) {
            return cache_;
        }
        if (auto decoded = codec_.decode(bytes)) {
            cache_ = std::move(*decoded);
            if (afterLoad_ && afterLoad_(cache_)) {
                file_->write(codec_.encode(cache_));
            }
        } else {
            file_->keepAsideBeforeNextWrite();
        }
        return cache_;
    }

    void store(Content content) {
        cache_ = std::move(content);
        isLoaded_ = true;
        if (file_) {
            file_->write(codec_.encode(cache_));
        }
    }

    std::filesystem::path path_;
    std::optional<StoreFile> file_;  // none when the location keeps no files
    Content cache_;
    bool isLoaded_ = false;
    JsonCodec<Content> codec_;
    AfterLoad afterLoad_;
    WorkerThread worker_;  // last: it finishes the queued operations before the rest goes away
};

}  // namespace pelm
