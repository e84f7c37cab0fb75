// The Noise XX secure channel of libp2p ("/noise"): Noise_XX_25519_ChaChaPoly_SHA256 with an empty
// prologue, handshake messages and transport frames prefixed by a 2-byte big-endian length, and the
// libp2p handshake payload that binds the node's Ed25519 identity to its Noise static key (signature
// over "noise-libp2p-static-key:" + static key).
//
// `handshake` is not bounded in time by itself: the caller closes the underlying stream when its
// deadline passes, which fails the handshake. Keys are wiped when the states are released.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/secret_bytes.hpp"
#include "p2p/byte_stream.hpp"
#include "p2p/gathered.hpp"
#include "p2p/identity.hpp"
#include "p2p/peer_id.hpp"

namespace p2p::detail {
class FrameBatch;
}

namespace p2p::noise {

inline constexpr std::string_view kProtocol = "/noise";
inline constexpr std::size_t kMaxFrame = 65535;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kMaxPlaintext = kMaxFrame - kTagSize;

enum class Role { Initiator, Responder };

// ChaCha20-Poly1305 (IETF) with the Noise nonce: 4 zero bytes and the 64-bit counter, little endian.
// The messages are sealed and opened by OpenSSL's implementation of the construction (the fastest on
// the CPUs we run on), through one cipher context per state, keyed once; a copy of a state starts a
// context of its own.
class CipherState {
 public:
  CipherState() = default;
  explicit CipherState(std::span<const std::uint8_t, 32> key) : key_(key), has_key_(true) {}
  CipherState(const CipherState& other) : key_(other.key_), nonce_(other.nonce_), has_key_(other.has_key_) {}
  CipherState& operator=(const CipherState& other) {
    if (this != &other) *this = CipherState(other);
    return *this;
  }
  CipherState(CipherState&&) noexcept = default;
  CipherState& operator=(CipherState&&) noexcept = default;
  bool has_key() const { return has_key_; }
  // The nonce of the next message. Frames sealed or opened out of turn set it for each one.
  std::uint64_t nonce() const { return nonce_; }
  void set_nonce(std::uint64_t n) { nonce_ = n; }
  // out must hold plaintext.size() + 16 bytes. Without a key both calls fail.
  Result<void> encrypt(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext, std::uint8_t* out);
  // Seals bytes [from, from + size) of the gathered pieces as one message, without associated data,
  // straight from the pieces; out must hold size + 16 bytes.
  Result<void> encrypt(const Gathered& plaintext, std::size_t from, std::size_t size, std::uint8_t* out);
  // out must hold ciphertext.size() - 16 bytes; fails on a bad tag.
  Result<void> decrypt(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext, std::uint8_t* out);

 private:
  struct ContextFree {
    void operator()(void* context) const;
  };
  // Prepares the context for the next message: keyed on first use, then only the nonce changes.
  bool begin(std::uint64_t nonce, bool sealing);
  // Seals the `size` bytes that `each(f)` hands to `f` part by part, in order.
  template <class Each>
  Result<void> seal(std::span<const std::uint8_t> ad, std::size_t size, const Each& each, std::uint8_t* out);

  core::SecretBytes key_;
  std::uint64_t nonce_ = 0;
  bool has_key_ = false;
  std::unique_ptr<void, ContextFree> context_;  // an EVP_CIPHER_CTX
  bool context_sealing_ = false;
};

// One side of an XX handshake, message by message; exposed so that tests can build peers that
// misbehave in one precise way.
//
// When the crypto library cannot be initialised no key is made: `create` fails, and a state built
// by the constructor is not `ready()` and refuses every message.
class HandshakeState {
 public:
  explicit HandshakeState(Role role);
  static Result<HandshakeState> create(Role role);
  bool ready() const { return ready_; }
  const std::array<std::uint8_t, 32>& static_public() const { return s_pub_; }
  const std::optional<std::array<std::uint8_t, 32>>& remote_static() const { return rs_; }
  // The next outgoing message carrying `payload`.
  Result<std::vector<std::uint8_t>> write_message(std::span<const std::uint8_t> payload);
  // Consumes the next incoming message and returns its payload.
  Result<std::vector<std::uint8_t>> read_message(std::span<const std::uint8_t> message);
  bool finished() const { return step_ == 3; }
  // After the third message: the (send, receive) cipher states of this side. Before it, both states
  // have no key and refuse to encrypt or decrypt.
  std::pair<CipherState, CipherState> split();

 private:
  void mix_hash(std::span<const std::uint8_t> data);
  Result<void> mix_key_dh(const core::SecretBytes& secret, const std::array<std::uint8_t, 32>& pub);
  void encrypt_and_hash(std::span<const std::uint8_t> pt, std::vector<std::uint8_t>& out);
  Result<std::vector<std::uint8_t>> decrypt_and_hash(std::span<const std::uint8_t> ct);

  Role role_;
  bool ready_ = false;
  int step_ = 0;
  std::array<std::uint8_t, 32> h_{};
  core::SecretBytes ck_;
  CipherState cs_;
  core::SecretBytes s_priv_, e_priv_;
  std::array<std::uint8_t, 32> s_pub_{}, e_pub_{};
  std::optional<std::array<std::uint8_t, 32>> rs_, re_;
};

// The libp2p handshake payload: identity key and its signature over the Noise static key.
std::vector<std::uint8_t> make_payload(const identity::Keypair& identity, std::span<const std::uint8_t, 32> static_key);
// Checks a received payload against the peer's Noise static key; returns the peer's identifier.
Result<PeerId> verify_payload(std::span<const std::uint8_t> payload, std::span<const std::uint8_t, 32> remote_static);

// Reads and writes Noise transport frames over another stream.
//
// Large transfers share their sealing: the frames of a large write are sealed by the process's
// cipher threads (several at once) and written as soon as the next ones in order are ready, so
// sealing goes on while the socket writes. When none is ready to write, the stream's thread seals
// the next frame nobody has taken and then lets its worker's other connections run, which start
// their own large writes meanwhile, and so it does after each run of frames it writes; waiting for
// frames of the cipher threads, it serves its other connections. Cipher threads slow to start or
// busy elsewhere hold no write up. Received large frames are opened by this thread and one cipher
// thread at once, while this thread serves and reads. Every frame keeps its place and its nonce.
// Small frames (handshakes, requests) are sealed and opened on the stream's own thread as they come.
class NoiseStream final : public ByteStream {
 public:
  NoiseStream(std::shared_ptr<ByteStream> io, CipherState send, CipherState recv);
  ~NoiseStream() override;

  Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override;
  Task<Result<void>> write(std::span<const std::uint8_t> data) override;
  // Seals straight from the pieces: they are not joined first.
  Task<Result<void>> write_pieces(std::span<const std::span<const std::uint8_t>> pieces) override;
  Task<Result<void>> close_write() override { return io_->close_write(); }
  void close() override {
    closed_ = true;
    io_->close();
  }
  bool move_to(const asio::any_io_executor& ex) override { return io_->move_to(ex); }

 private:
  static constexpr std::size_t kReadBuffer = 512 * 1024;
  // Writes of more frames than this, and received frames of at least this size, share their frames
  // with a cipher thread; smaller ones are not worth the hand-off.
  static constexpr std::size_t kPipelineFrames = 2;
  static constexpr std::size_t kPipelineFrame = 16 * 1024;
  // A write sealed by the stream's thread alone is sealed and written in runs of this many frames.
  static constexpr std::size_t kRunFrames = 4;
  // Received frames shared at once, at most.
  static constexpr std::size_t kBatchFrames = 8;

  // The whole frames in the receive buffer from `from` (at most `max_frames`).
  struct Scan {
    std::size_t end = 0;     // where the last of them ends
    std::size_t frames = 0;  // how many
    bool partial = false;    // bytes of an incomplete frame follow them
  };
  Scan scan(std::size_t from, std::size_t max_frames) const;
  std::size_t frame_size(std::size_t at) const { return (std::size_t(cbuf_[at]) << 8) | cbuf_[at + 1]; }
  // `write` for `frames` frames of `total` bytes, sealed by this thread and a cipher thread together.
  Task<Result<void>> write_shared(const Gathered& data, std::size_t frames, std::size_t total);
  // Starts opening the whole frames of [cstart_, end) with a cipher thread.
  void start_opening(std::size_t end, std::size_t frames);
  // Ends the receive batch; the nonce moves past its frames, or to the first that failed.
  void end_opening();

  std::shared_ptr<ByteStream> io_;
  CipherState send_, recv_;
  // The cipher threads' copies of the states (each with a context of its own), made on first use.
  std::vector<std::unique_ptr<CipherState>> send_helpers_;
  std::unique_ptr<CipherState> recv_helper_;
  // Notified by the cipher threads as each frame of a write is sealed; shared with them.
  std::shared_ptr<runtime::Signal> sealed_;
  std::unique_ptr<std::uint8_t[]> cbuf_;  // kReadBuffer bytes, allocated when the first byte arrives
  std::unique_ptr<std::uint8_t[]> out_;   // sealed frames of one write, `out_capacity_` bytes
  std::size_t out_capacity_ = 0;
  std::size_t cstart_ = 0, cend_ = 0;  // received, not yet decrypted (or being opened by the batch)
  std::size_t pstart_ = 0, pend_ = 0;  // decrypted, not yet read
  // The receive batch: where its frames start, the next to serve, the nonce of its first.
  std::vector<std::size_t> batch_offsets_;
  std::size_t batch_next_ = 0;
  std::uint64_t batch_nonce_ = 0;
  std::optional<Error> open_error_;  // a frame failed to open: the stream reads nothing more
  std::optional<Error> read_error_;  // the connection failed while frames were still to serve
  bool read_eof_ = false;            // the connection ended while frames were still to serve
  bool closed_ = false;
  // Last, so that they are destroyed first: they wait for work on the members above.
  std::unique_ptr<p2p::detail::FrameBatch> seal_batch_, open_batch_;
};

struct SecureConnection {
  std::shared_ptr<ByteStream> stream;
  PeerId remote;
};

// Runs the handshake over `io`. With `expected` set, a peer that authenticates as anyone else is
// refused with PeerIdMismatch (the initiator stops before sending its own identity).
Task<Result<SecureConnection>> handshake(std::shared_ptr<ByteStream> io, const identity::Keypair& local, Role role,
                                         std::optional<PeerId> expected = std::nullopt);

// Handshake frames: 2-byte big-endian length and message.
Task<Result<std::vector<std::uint8_t>>> read_frame(ByteStream& s);
Task<Result<void>> write_frame(ByteStream& s, std::span<const std::uint8_t> message);

}  // namespace p2p::noise
