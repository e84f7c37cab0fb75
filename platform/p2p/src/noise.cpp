#include "p2p/noise.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "frame_batch.hpp"
#include "noise_payload.pb.h"
#include "protobuf_log.hpp"

namespace p2p::noise {
namespace {

constexpr std::string_view kProtocolName = "Noise_XX_25519_ChaChaPoly_SHA256";
constexpr std::string_view kSignaturePrefix = "noise-libp2p-static-key:";

Error handshake_error(std::string cause) { return Error(ErrorKind::Handshake, std::move(cause)); }

Error unavailable() { return handshake_error("the crypto library could not be initialised"); }

void hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
          std::uint8_t* out) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, a.data(), a.size());
  crypto_auth_hmacsha256_update(&st, b.data(), b.size());
  crypto_auth_hmacsha256_final(&st, out);
  sodium_memzero(&st, sizeof st);
}

// HKDF of the Noise framework with two outputs.
void hkdf2(std::span<const std::uint8_t> ck, std::span<const std::uint8_t> ikm, std::uint8_t* out1,
           std::uint8_t* out2) {
  std::uint8_t temp[32];
  hmac(ck, ikm, {}, temp);
  const std::uint8_t one = 1, two = 2;
  hmac(temp, std::span(&one, 1), {}, out1);
  hmac(temp, std::span(out1, 32), std::span(&two, 1), out2);
  sodium_memzero(temp, sizeof temp);
}

// OpenSSL takes lengths as int.
constexpr std::size_t kMaxCipherInput = std::numeric_limits<int>::max() - kTagSize;

void make_nonce(std::uint64_t n, std::uint8_t out[12]) {
  std::memset(out, 0, 4);
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
}

void x25519_keypair(core::SecretBytes& priv, std::array<std::uint8_t, 32>& pub) {
  priv = core::SecretBytes(32);
  randombytes_buf(priv.data(), 32);
  crypto_scalarmult_base(pub.data(), priv.data());
}

}  // namespace

void CipherState::ContextFree::operator()(void* context) const {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(context));  // wipes the key it holds
}

bool CipherState::begin(std::uint64_t nonce, bool sealing) {
  std::uint8_t iv[12];
  make_nonce(nonce, iv);
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(context_.get());
  if (!ctx || context_sealing_ != sealing) {
    context_.reset(EVP_CIPHER_CTX_new());
    ctx = static_cast<EVP_CIPHER_CTX*>(context_.get());
    context_sealing_ = sealing;
    return ctx && EVP_CipherInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key_.data(), iv, sealing ? 1 : 0) == 1;
  }
  return EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, sealing ? 1 : 0) == 1;
}

Result<void> CipherState::encrypt(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                                  std::uint8_t* out) {
  return seal(
      ad, plaintext.size(), [&](auto&& f) { f(plaintext); }, out);
}

Result<void> CipherState::encrypt(const Gathered& plaintext, std::size_t from, std::size_t size, std::uint8_t* out) {
  if (from > plaintext.size() || size > plaintext.size() - from)
    return fail(ErrorKind::InvalidData, "Noise message outside the bytes to seal");
  return seal(
      {}, size, [&](auto&& f) { plaintext.each(from, size, f); }, out);
}

template <class Each>
Result<void> CipherState::seal(std::span<const std::uint8_t> ad, std::size_t size, const Each& each,
                               std::uint8_t* out) {
  if (!has_key_) return fail(ErrorKind::Handshake, "Noise cipher has no key");
  if (nonce_ == ~0ull) return fail(ErrorKind::Closed, "Noise nonce exhausted");
  if (size > kMaxCipherInput) return fail(ErrorKind::InvalidData, "Noise message too long");
  EVP_CIPHER_CTX* ctx = nullptr;
  int n = 0, last = 0;
  bool sealed = begin(nonce_, true) && (ctx = static_cast<EVP_CIPHER_CTX*>(context_.get())) &&
                (ad.empty() || EVP_EncryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())) == 1);
  // The parts are sealed one after the other as one message: the cipher is a stream, and the tag
  // covers them all.
  std::size_t at = 0;
  if (sealed)
    each([&](std::span<const std::uint8_t> part) {
      if (!sealed || part.empty()) return;
      sealed = EVP_EncryptUpdate(ctx, out + at, &n, part.data(), static_cast<int>(part.size())) == 1;
      at += static_cast<std::size_t>(n);
    });
  sealed = sealed && EVP_EncryptFinal_ex(ctx, out + at, &last) == 1 && at + static_cast<std::size_t>(last) == size &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + size) == 1;
  if (!sealed) {
    context_.reset();
    return fail(ErrorKind::Handshake, "Noise cipher failed");
  }
  ++nonce_;
  return {};
}

Result<void> CipherState::decrypt(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                                  std::uint8_t* out) {
  if (!has_key_) return fail(ErrorKind::Handshake, "Noise cipher has no key");
  if (ciphertext.size() < kTagSize) return fail(ErrorKind::InvalidData, "Noise message shorter than its tag");
  if (ciphertext.size() > kMaxCipherInput) return fail(ErrorKind::InvalidData, "Noise message too long");
  if (nonce_ == ~0ull) return fail(ErrorKind::Closed, "Noise nonce exhausted");
  const std::size_t size = ciphertext.size() - kTagSize;
  // OpenSSL takes the expected tag before the body; the body may be opened in place.
  std::uint8_t tag[kTagSize];
  std::memcpy(tag, ciphertext.data() + size, kTagSize);
  EVP_CIPHER_CTX* ctx = nullptr;
  int n = 0, last = 0;
  const bool set = begin(nonce_, false) && (ctx = static_cast<EVP_CIPHER_CTX*>(context_.get())) &&
                   EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) == 1 &&
                   (ad.empty() || EVP_DecryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())) == 1) &&
                   EVP_DecryptUpdate(ctx, out, &n, ciphertext.data(), static_cast<int>(size)) == 1;
  if (!set) {
    context_.reset();
    OPENSSL_cleanse(out, size);
    return fail(ErrorKind::Handshake, "Noise cipher failed");
  }
  if (EVP_DecryptFinal_ex(ctx, out + n, &last) != 1) {
    // Nothing of a message that failed authentication is left to be read.
    OPENSSL_cleanse(out, size);
    return fail(ErrorKind::InvalidData, "Noise message failed authentication");
  }
  ++nonce_;
  return {};
}

HandshakeState::HandshakeState(Role role) : role_(role), ck_(32) {
  if (sodium_init() < 0) return;
  static_assert(kProtocolName.size() == 32);
  std::memcpy(h_.data(), kProtocolName.data(), 32);
  std::memcpy(ck_.data(), h_.data(), 32);
  mix_hash({});  // empty prologue
  x25519_keypair(s_priv_, s_pub_);
  x25519_keypair(e_priv_, e_pub_);
  ready_ = true;
}

Result<HandshakeState> HandshakeState::create(Role role) {
  HandshakeState hs(role);
  if (!hs.ready_) return std::unexpected(unavailable());
  return hs;
}

void HandshakeState::mix_hash(std::span<const std::uint8_t> data) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, h_.data(), h_.size());
  crypto_hash_sha256_update(&st, data.data(), data.size());
  crypto_hash_sha256_final(&st, h_.data());
}

Result<void> HandshakeState::mix_key_dh(const core::SecretBytes& secret, const std::array<std::uint8_t, 32>& pub) {
  core::SecretBytes shared(32), k(32), ck(32);
  if (crypto_scalarmult(shared.data(), secret.data(), pub.data()) != 0)
    return std::unexpected(handshake_error("peer sent a low-order X25519 key"));
  hkdf2(ck_.span(), shared.span(), ck.data(), k.data());
  ck_ = std::move(ck);
  cs_ = CipherState(std::span<const std::uint8_t, 32>(k.data(), 32));
  return {};
}

void HandshakeState::encrypt_and_hash(std::span<const std::uint8_t> pt, std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  if (!cs_.has_key()) {
    out.insert(out.end(), pt.begin(), pt.end());
  } else {
    out.resize(at + pt.size() + kTagSize);
    (void)cs_.encrypt(h_, pt, out.data() + at);
  }
  mix_hash(std::span(out).subspan(at));
}

Result<std::vector<std::uint8_t>> HandshakeState::decrypt_and_hash(std::span<const std::uint8_t> ct) {
  std::vector<std::uint8_t> pt;
  if (!cs_.has_key()) {
    pt.assign(ct.begin(), ct.end());
  } else {
    if (ct.size() < kTagSize) return std::unexpected(handshake_error("handshake message too short"));
    pt.resize(ct.size() - kTagSize);
    if (auto r = cs_.decrypt(h_, ct, pt.data()); !r)
      return std::unexpected(handshake_error("handshake message failed authentication"));
  }
  mix_hash(ct);
  return pt;
}

Result<std::vector<std::uint8_t>> HandshakeState::write_message(std::span<const std::uint8_t> payload) {
  if (!ready_) return std::unexpected(unavailable());
  std::vector<std::uint8_t> out;
  const bool initiator = role_ == Role::Initiator;
  if (step_ == 0 && initiator) {  // -> e
    out.insert(out.end(), e_pub_.begin(), e_pub_.end());
    mix_hash(e_pub_);
  } else if (step_ == 1 && !initiator) {  // <- e, ee, s, es
    out.insert(out.end(), e_pub_.begin(), e_pub_.end());
    mix_hash(e_pub_);
    if (auto r = mix_key_dh(e_priv_, *re_); !r) return std::unexpected(r.error());
    encrypt_and_hash(s_pub_, out);
    if (auto r = mix_key_dh(s_priv_, *re_); !r) return std::unexpected(r.error());
  } else if (step_ == 2 && initiator) {  // -> s, se
    encrypt_and_hash(s_pub_, out);
    if (auto r = mix_key_dh(s_priv_, *re_); !r) return std::unexpected(r.error());
  } else {
    return std::unexpected(handshake_error("handshake message written out of turn"));
  }
  encrypt_and_hash(payload, out);
  if (out.size() > kMaxFrame) return std::unexpected(handshake_error("handshake payload too large"));
  ++step_;
  return out;
}

Result<std::vector<std::uint8_t>> HandshakeState::read_message(std::span<const std::uint8_t> msg) {
  if (!ready_) return std::unexpected(unavailable());
  const bool initiator = role_ == Role::Initiator;
  auto take_key = [&](std::array<std::uint8_t, 32>& key) -> bool {
    if (msg.size() < 32) return false;
    std::memcpy(key.data(), msg.data(), 32);
    msg = msg.subspan(32);
    return true;
  };
  if (step_ == 0 && !initiator) {  // -> e
    std::array<std::uint8_t, 32> re;
    if (!take_key(re)) return std::unexpected(handshake_error("first handshake message too short"));
    re_ = re;
    mix_hash(re);
  } else if (step_ == 1 && initiator) {  // <- e, ee, s, es
    std::array<std::uint8_t, 32> re;
    if (!take_key(re)) return std::unexpected(handshake_error("second handshake message too short"));
    re_ = re;
    mix_hash(re);
    if (auto r = mix_key_dh(e_priv_, *re_); !r) return std::unexpected(r.error());
    if (msg.size() < 32 + kTagSize) return std::unexpected(handshake_error("second handshake message too short"));
    auto s = decrypt_and_hash(msg.first(32 + kTagSize));
    if (!s) return std::unexpected(s.error());
    msg = msg.subspan(32 + kTagSize);
    std::array<std::uint8_t, 32> rs;
    std::memcpy(rs.data(), s->data(), 32);
    rs_ = rs;
    if (auto r = mix_key_dh(e_priv_, *rs_); !r) return std::unexpected(r.error());
  } else if (step_ == 2 && !initiator) {  // -> s, se
    if (msg.size() < 32 + kTagSize) return std::unexpected(handshake_error("third handshake message too short"));
    auto s = decrypt_and_hash(msg.first(32 + kTagSize));
    if (!s) return std::unexpected(s.error());
    msg = msg.subspan(32 + kTagSize);
    std::array<std::uint8_t, 32> rs;
    std::memcpy(rs.data(), s->data(), 32);
    rs_ = rs;
    if (auto r = mix_key_dh(e_priv_, *rs_); !r) return std::unexpected(r.error());
  } else {
    return std::unexpected(handshake_error("handshake message read out of turn"));
  }
  auto payload = decrypt_and_hash(msg);
  if (!payload) return std::unexpected(payload.error());
  ++step_;
  return payload;
}

std::pair<CipherState, CipherState> HandshakeState::split() {
  if (!finished()) return {};
  core::SecretBytes k1(32), k2(32);
  hkdf2(ck_.span(), {}, k1.data(), k2.data());
  CipherState c1(std::span<const std::uint8_t, 32>(k1.data(), 32)),
      c2(std::span<const std::uint8_t, 32>(k2.data(), 32));
  if (role_ == Role::Initiator) return {std::move(c1), std::move(c2)};
  return {std::move(c2), std::move(c1)};
}

std::vector<std::uint8_t> make_payload(const identity::Keypair& identity,
                                       std::span<const std::uint8_t, 32> static_key) {
  std::vector<std::uint8_t> to_sign(kSignaturePrefix.begin(), kSignaturePrefix.end());
  to_sign.insert(to_sign.end(), static_key.begin(), static_key.end());
  const auto sig = identity.sign(to_sign);
  const auto key = identity.public_key().to_protobuf_encoding();
  pb::NoiseHandshakePayload p;
  p.set_identity_key(key.data(), key.size());
  p.set_identity_sig(sig.data(), sig.size());
  std::string bytes;
  p.SerializeToString(&bytes);
  return {bytes.begin(), bytes.end()};
}

Result<PeerId> verify_payload(std::span<const std::uint8_t> payload, std::span<const std::uint8_t, 32> remote_static) {
  pb::NoiseHandshakePayload p;
  ::p2p::detail::route_protobuf_log();
  if (!p.ParseFromArray(payload.data(), static_cast<int>(payload.size())))
    return std::unexpected(handshake_error("handshake payload is not a valid protobuf message"));
  const auto& key_bytes = p.identity_key();
  auto key = identity::PublicKey::from_protobuf_encoding(
      std::span(reinterpret_cast<const std::uint8_t*>(key_bytes.data()), key_bytes.size()));
  if (!key) return std::unexpected(handshake_error("peer identity key refused: " + key.error().cause()));
  std::vector<std::uint8_t> signed_bytes(kSignaturePrefix.begin(), kSignaturePrefix.end());
  signed_bytes.insert(signed_bytes.end(), remote_static.begin(), remote_static.end());
  const auto& sig = p.identity_sig();
  if (!key->verify(signed_bytes, std::span(reinterpret_cast<const std::uint8_t*>(sig.data()), sig.size())))
    return std::unexpected(handshake_error("peer's signature over its Noise static key is invalid"));
  return PeerId::from_public_key(*key);
}

Task<Result<std::vector<std::uint8_t>>> read_frame(ByteStream& s) {
  std::uint8_t len[2];
  if (auto r = co_await read_exact(s, len); !r) co_return std::unexpected(r.error());
  std::vector<std::uint8_t> msg((std::size_t(len[0]) << 8) | len[1]);
  if (auto r = co_await read_exact(s, msg); !r) co_return std::unexpected(r.error());
  co_return msg;
}

Task<Result<void>> write_frame(ByteStream& s, std::span<const std::uint8_t> message) {
  if (message.size() > kMaxFrame) co_return fail(ErrorKind::InvalidData, "Noise frame too large");
  std::vector<std::uint8_t> out(2 + message.size());
  out[0] = static_cast<std::uint8_t>(message.size() >> 8);
  out[1] = static_cast<std::uint8_t>(message.size());
  if (!message.empty()) std::memcpy(out.data() + 2, message.data(), message.size());
  co_return co_await s.write(out);
}

Task<Result<SecureConnection>> handshake(std::shared_ptr<ByteStream> io, const identity::Keypair& local, Role role,
                                         std::optional<PeerId> expected) {
  auto made = HandshakeState::create(role);
  if (!made) {
    io->close();
    co_return std::unexpected(made.error());
  }
  HandshakeState& hs = *made;
  const auto payload = make_payload(local, hs.static_public());
  auto check = [&](Result<std::vector<std::uint8_t>>& received) -> Result<PeerId> {
    auto id = verify_payload(*received, *hs.remote_static());
    if (!id) return id;
    if (expected && *id != *expected)
      return fail(ErrorKind::PeerIdMismatch, "dialled " + expected->to_base58() + " but peer is " + id->to_base58());
    return id;
  };
  std::optional<PeerId> remote;
  if (role == Role::Initiator) {
    auto m1 = hs.write_message({});
    if (!m1) co_return std::unexpected(m1.error());
    if (auto w = co_await write_frame(*io, *m1); !w) co_return std::unexpected(w.error());
    auto f2 = co_await read_frame(*io);
    if (!f2) co_return std::unexpected(f2.error());
    auto p2 = hs.read_message(*f2);
    if (!p2) co_return std::unexpected(p2.error());
    auto id = check(p2);
    if (!id) co_return std::unexpected(id.error());
    remote = *id;
    auto m3 = hs.write_message(payload);
    if (!m3) co_return std::unexpected(m3.error());
    if (auto w = co_await write_frame(*io, *m3); !w) co_return std::unexpected(w.error());
  } else {
    auto f1 = co_await read_frame(*io);
    if (!f1) co_return std::unexpected(f1.error());
    if (auto p1 = hs.read_message(*f1); !p1) co_return std::unexpected(p1.error());
    auto m2 = hs.write_message(payload);
    if (!m2) co_return std::unexpected(m2.error());
    if (auto w = co_await write_frame(*io, *m2); !w) co_return std::unexpected(w.error());
    auto f3 = co_await read_frame(*io);
    if (!f3) co_return std::unexpected(f3.error());
    auto p3 = hs.read_message(*f3);
    if (!p3) co_return std::unexpected(p3.error());
    auto id = check(p3);
    if (!id) co_return std::unexpected(id.error());
    remote = *id;
  }
  auto [send, recv] = hs.split();
  co_return SecureConnection{std::make_shared<NoiseStream>(io, std::move(send), std::move(recv)), *remote};
}

namespace {

// Seals bytes [from, from + size) of `data` as consecutive frames (length, ciphertext, tag) into
// `out`, straight from its pieces; returns the bytes written.
Result<std::size_t> seal_frames(CipherState& cipher, const Gathered& data, std::size_t from, std::size_t size,
                                std::uint8_t* out) {
  std::size_t at = 0;
  while (size > 0) {
    const std::size_t n = std::min(size, kMaxPlaintext);
    const std::size_t frame = n + kTagSize;
    out[at] = static_cast<std::uint8_t>(frame >> 8);
    out[at + 1] = static_cast<std::uint8_t>(frame);
    if (auto r = cipher.encrypt(data, from, n, out + at + 2); !r) return std::unexpected(r.error());
    at += 2 + frame;
    from += n;
    size -= n;
  }
  return at;
}

// Opens the frame at buf[at] (length, ciphertext, tag) in place.
Result<void> open_frame(CipherState& cipher, std::uint8_t* buf, std::size_t at) {
  const std::size_t size = (std::size_t(buf[at]) << 8) | buf[at + 1];
  std::uint8_t* frame = buf + at + 2;
  return cipher.decrypt({}, std::span<const std::uint8_t>(frame, size), frame);
}

}  // namespace

NoiseStream::NoiseStream(std::shared_ptr<ByteStream> io, CipherState send, CipherState recv)
    : io_(std::move(io)),
      send_(std::move(send)),
      recv_(std::move(recv)),
      seal_batch_(std::make_unique<p2p::detail::FrameBatch>()),
      open_batch_(std::make_unique<p2p::detail::FrameBatch>()) {}

NoiseStream::~NoiseStream() {
  // A cipher thread still on a frame uses the states and buffers: it ends before they go.
  seal_batch_->abandon();
  open_batch_->abandon();
}

NoiseStream::Scan NoiseStream::scan(std::size_t from, std::size_t max_frames) const {
  Scan s{from, 0, false};
  while (s.frames < max_frames) {
    if (cend_ - s.end < 2) {
      s.partial = cend_ > s.end;
      break;
    }
    const std::size_t size = frame_size(s.end);
    if (size < kTagSize) break;  // refused when it is reached
    if (cend_ - s.end < 2 + size) {
      s.partial = true;
      break;
    }
    s.end += 2 + size;
    ++s.frames;
  }
  return s;
}

void NoiseStream::start_opening(std::size_t end, std::size_t frames) {
  if (!recv_helper_) recv_helper_ = std::make_unique<CipherState>(recv_);
  batch_offsets_.clear();
  for (std::size_t at = cstart_; at < end; at += 2 + frame_size(at)) batch_offsets_.push_back(at);
  batch_next_ = 0;
  batch_nonce_ = recv_.nonce();
  open_batch_->start(frames, [this](std::size_t i, std::size_t slot) {
    CipherState& cipher = slot != 0 ? *recv_helper_ : recv_;
    cipher.set_nonce(batch_nonce_ + i);
    return open_frame(cipher, cbuf_.get(), batch_offsets_[i]);
  });
}

void NoiseStream::end_opening() {
  const std::size_t frames = open_batch_->count();
  auto failure = open_batch_->failure();
  open_batch_->abandon();
  recv_.set_nonce(batch_nonce_ + (failure ? batch_next_ : frames));
  if (failure) open_error_ = std::move(failure);
}

Task<Result<std::size_t>> NoiseStream::read_some(std::span<std::uint8_t> out) {
  if (out.empty()) co_return 0;
  while (pstart_ == pend_) {
    // A read cut short by our own close() is not made to wait for frames still to serve.
    if (closed_ && read_error_) co_return std::unexpected(*read_error_);
    if (open_batch_->active()) {
      using Frame = p2p::detail::FrameBatch::Frame;
      if (batch_next_ == open_batch_->count()) {
        end_opening();
        continue;
      }
      const Frame state = open_batch_->frame(batch_next_);
      if (state == Frame::Done) {
        // Frames are decrypted in place in the receive buffer and served from there.
        const std::size_t size = frame_size(cstart_);
        pstart_ = cstart_ + 2;
        pend_ = pstart_ + size - kTagSize;
        cstart_ += 2 + size;
        ++batch_next_;
        continue;
      }
      if (state == Frame::Failed) {
        end_opening();
        continue;
      }
      if (open_batch_->take_one()) continue;
      // The cipher thread holds the next frame. Meanwhile this thread reads on, but only into a frame
      // already begun: its rest is on its way, so the frames being opened are not held back.
      if (!read_error_ && !read_eof_ && !closed_ && cend_ < kReadBuffer &&
          scan(batch_offsets_.back() + 2 + frame_size(batch_offsets_.back()), std::numeric_limits<std::size_t>::max())
              .partial) {
        auto n = co_await io_->read_some(std::span(cbuf_.get() + cend_, kReadBuffer - cend_));
        if (!n)
          read_error_ = n.error();
        else if (*n == 0)
          read_eof_ = true;
        else
          cend_ += *n;
        continue;
      }
      open_batch_->wait_for(batch_next_);
      continue;
    }
    // A frame that failed authentication ends the stream: nothing after it is read.
    if (open_error_) co_return std::unexpected(*open_error_);
    if (cbuf_) {
      // Keeps at least two whole frames of room after the unread bytes, moving them to the front.
      if (kReadBuffer - cstart_ < 2 * (kMaxFrame + 2)) {
        std::memmove(cbuf_.get(), cbuf_.get() + cstart_, cend_ - cstart_);
        cend_ -= cstart_;
        cstart_ = pstart_ = pend_ = 0;
      }
      const Scan whole = scan(cstart_, kBatchFrames);
      if (whole.frames > 0) {
        const std::size_t size = frame_size(cstart_);
        if (size >= kPipelineFrame && (whole.partial || whole.frames > 1) && p2p::detail::FrameBatch::worthwhile()) {
          start_opening(whole.end, whole.frames);
          continue;
        }
        if (auto r = open_frame(recv_, cbuf_.get(), cstart_); !r) {
          open_error_ = r.error();
          continue;
        }
        pstart_ = cstart_ + 2;
        pend_ = pstart_ + size - kTagSize;
        cstart_ += 2 + size;
        continue;
      }
      if (cend_ - cstart_ >= 2 && frame_size(cstart_) < kTagSize)
        co_return fail(ErrorKind::InvalidData, "Noise frame shorter than its tag");
    }
    if (read_error_) co_return std::unexpected(*read_error_);
    if (read_eof_) {
      if (cend_ == cstart_) co_return 0;  // a clean end of stream, between frames
      co_return fail(ErrorKind::EndOfFile, "stream ended inside a Noise frame");
    }
    if (!cbuf_) {
      // An idle connection holds no receive buffer: take one when its first byte has come.
      std::uint8_t first = 0;
      auto n = co_await io_->read_some(std::span(&first, 1));
      if (!n) co_return std::unexpected(n.error());
      if (*n == 0) {
        read_eof_ = true;
        continue;
      }
      cbuf_ = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBuffer);
      cbuf_[0] = first;
      cstart_ = 0;
      cend_ = 1;
      continue;
    }
    auto n = co_await io_->read_some(std::span(cbuf_.get() + cend_, kReadBuffer - cend_));
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) read_eof_ = true;
    cend_ += *n;
  }
  const std::size_t n = std::min(out.size(), pend_ - pstart_);
  std::memcpy(out.data(), cbuf_.get() + pstart_, n);
  pstart_ += n;
  co_return n;
}

Task<Result<void>> NoiseStream::write(std::span<const std::uint8_t> data) {
  const std::span<const std::uint8_t> one[] = {data};
  co_return co_await write_pieces(one);
}

Task<Result<void>> NoiseStream::write_pieces(std::span<const std::span<const std::uint8_t>> pieces) {
  const Gathered data(pieces);
  const std::size_t frames = (data.size() + kMaxPlaintext - 1) / kMaxPlaintext;
  const std::size_t total = data.size() + frames * (2 + kTagSize);
  // The buffer is kept between writes and written before it is read, so it is never cleared.
  if (out_capacity_ < total) {
    out_.reset();
    out_ = std::make_unique_for_overwrite<std::uint8_t[]>(total);
    out_capacity_ = total;
  }
  if (frames > kPipelineFrames && p2p::detail::FrameBatch::worthwhile())
    co_return co_await write_shared(data, frames, total);
  // Encrypt into one buffer and hand it to the socket in one write; a larger one goes in runs of
  // frames, each written once sealed, and lets the worker's other connections run between runs (as
  // a shared write does): its peer starts opening the first frames while the next are sealed, and a
  // worker's other large writes, and whatever else it serves, are not held up for the whole write.
  for (std::size_t from = 0;;) {
    const std::size_t n = std::min(data.size() - from, kRunFrames * kMaxPlaintext);
    auto sealed = seal_frames(send_, data, from, n, out_.get());
    if (!sealed) co_return std::unexpected(sealed.error());
    if (auto r = co_await io_->write(std::span<const std::uint8_t>(out_.get(), *sealed)); !r) co_return r;
    from += n;
    if (from == data.size()) co_return Result<void>{};
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
}

Task<Result<void>> NoiseStream::write_shared(const Gathered& data, std::size_t frames, std::size_t total) {
  using Frame = p2p::detail::FrameBatch::Frame;
  // The frames are sealed by cipher threads, each with a copy of the state of its own, and by this
  // thread, with the stream's state, while none is ready to write; this thread writes them out, in
  // order, as they are ready.
  const std::size_t helpers = std::min(frames, p2p::detail::FrameBatch::helper_threads());
  while (send_helpers_.size() < helpers) send_helpers_.push_back(std::make_unique<CipherState>(send_));
  if (!sealed_) sealed_ = std::make_shared<runtime::Signal>();
  // Frame i holds bytes [i * kMaxPlaintext, ...) of `data`, sits at i * (kMaxFrame + 2) in the buffer
  // (all but the last are full) and takes nonce base + i, whoever seals it.
  const std::uint64_t base = send_.nonce();
  std::uint8_t* const out = out_.get();
  seal_batch_->start(
      frames,
      [this, &data, out, base](std::size_t i, std::size_t slot) -> Result<void> {
        CipherState& cipher = slot != 0 ? *send_helpers_[slot - 1] : send_;
        cipher.set_nonce(base + i);
        const std::size_t from = i * kMaxPlaintext;
        auto sealed =
            seal_frames(cipher, data, from, std::min(kMaxPlaintext, data.size() - from), out + i * (kMaxFrame + 2));
        if (!sealed) return std::unexpected(sealed.error());
        return {};
      },
      helpers, [signal = sealed_] { signal->notify(); });
  // The cipher threads read the caller's bytes and write our buffer: this write does not end, however
  // it ends, before its frames are done; the nonce then moves past them.
  struct EndBatch {
    NoiseStream& stream;
    std::uint64_t next_nonce;
    ~EndBatch() {
      stream.seal_batch_->abandon();
      stream.send_.set_nonce(next_nonce);
    }
  } ending{*this, base + frames};
  std::size_t sent = 0;  // frames written
  while (sent < frames) {
    std::size_t ready = sent;
    while (ready < frames && seal_batch_->frame(ready) == Frame::Done) ++ready;
    if (ready == sent) {
      if (seal_batch_->frame(sent) == Frame::Failed) {
        // Nothing from the failed frame on is written.
        ending.next_nonce = base + sent;
        co_return std::unexpected(*seal_batch_->failure());
      }
      // Nothing to write yet: this thread seals the next frame nobody has taken, so that cipher
      // threads slow to start (a busy machine) hold nothing up, and then lets the other connections
      // of its worker run, which start their own large writes meanwhile.
      if (seal_batch_->take_one()) {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        continue;
      }
      // Each sealed frame notifies: a frame done since the look above has left its notice.
      co_await sealed_->wait();
      continue;
    }
    const std::size_t from = sent * (kMaxFrame + 2), to = ready == frames ? total : ready * (kMaxFrame + 2);
    if (auto r = co_await io_->write(std::span<const std::uint8_t>(out + from, to - from)); !r) co_return r;
    sent = ready;
    // A socket that takes every run at once never suspends this loop, and the cipher threads keep
    // frames ready: without a pause here the worker's other connections would start their own large
    // writes (and so their sealing) only once this one is all written.
    if (sent < frames) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  co_return Result<void>{};
}

}  // namespace p2p::noise
