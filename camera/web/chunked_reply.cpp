#include "chunked_reply.hpp"

namespace zanthe_camera::web {

ChunkedReply::ChunkedReply(SoupServerMessage *message, const char *content_type)
    : message_(ref_object(message)) {
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders *headers = soup_server_message_get_response_headers(message);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_replace(headers, "Content-Type", content_type);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "X-Accel-Buffering", "no");
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
    handlers_[0] = g_signal_connect(message, "wrote-chunk", G_CALLBACK(on_wrote_chunk), this);
    handlers_[1] = g_signal_connect(message, "finished", G_CALLBACK(on_gone), this);
    handlers_[2] = g_signal_connect(message, "disconnected", G_CALLBACK(on_gone), this);
}

ChunkedReply::~ChunkedReply() {
    for (const gulong handler : handlers_) {
        g_signal_handler_disconnect(message_.get(), handler);
    }
    if (!gone_) {
        soup_message_body_complete(soup_server_message_get_response_body(message_.get()));
        soup_server_message_unpause(message_.get());
    }
}

bool ChunkedReply::write(const std::string &bytes) {
    if (gone_) {
        return false;
    }
    ++pending_;
    soup_message_body_append(soup_server_message_get_response_body(message_.get()),
                             SOUP_MEMORY_COPY, bytes.data(), bytes.size());
    soup_server_message_unpause(message_.get());
    return true;
}

void ChunkedReply::on_wrote_chunk(SoupServerMessage *, gpointer self) {
    auto *reply = static_cast<ChunkedReply *>(self);
    if (reply->pending_ > 0) {
        --reply->pending_;
    }
}

void ChunkedReply::on_gone(SoupServerMessage *, gpointer self) {
    static_cast<ChunkedReply *>(self)->gone_ = true;
}

}  // namespace zanthe_camera::web
