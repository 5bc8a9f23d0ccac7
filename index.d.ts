// Declarations of the 71 functions of libkeldo_executor: what each takes, what its promise resolves with, and each
// failure with its exact text. The package is a CommonJS module whose functions are its named exports, so each of
// `require('libkeldo_executor')`, `import * as keldo from 'libkeldo_executor'`, `import { ecdsaSign } from
// 'libkeldo_executor'` and `import keldo from 'libkeldo_executor'` (the default import is the same object) works.
// From TypeScript the default import needs the compiler's CommonJS interop: TypeScript 7 always has it, while
// TypeScript 5 compiling to CommonJS without `esModuleInterop` (or `allowSyntheticDefaultImports`) refuses it
// (TS1192); `import * as keldo` and the named imports compile everywhere.
// The module itself is the native add-on; this file describes it and adds nothing to it. test/types/api.ts (and
// test/types/esm.mts for the import forms) is compiled against it in CI, and test/js/declarations.test.mjs compares
// its function names with the built module's.
//
// Conventions of every function:
// - Arguments are read left to right when the function is called. The first bad one throws at once (a TypeError
//   "not enough arguments" or "failed to downcast any to {}" with string, number, boolean or Array; an Error with
//   the texts listed under @throws), and no promise is returned. Arguments beyond those declared are ignored.
// - Otherwise the function returns a promise. A failure after that rejects it with a plain Error whose message is
//   the text listed under "Rejects with" (`{}` marks where a value stands; the backticks are part of the text).
// - A value that an error text repeats (a derivation path, a junction, a host, an address) is shown whole up to 64
//   characters; a longer one as its first 64 characters followed by "…".
// - Results are fresh strings or plain objects. Hexadecimal output is lower case; base58 uses the Bitcoin alphabet.
//   Hexadecimal input may use either case.
// - Text marked secret (stored shares, key pairs, private keys) is handed back to the caller to keep: the module
//   stores nothing.
//
// The errors that every networked operation shares are described once, by the type NetworkedOperationError, to
// which each networked function links (`@see`).

// ---- Text forms ------------------------------------------------------------------------------------------------

/** A relay room's id: exactly 32 hexadecimal characters (16 bytes), as `createRoom` resolves with. */
export type RoomId = string;

/**
 * The relay server's address: a URI authority, that is a host with an optional port (`relay.example.com`,
 * `relay.example.com:8443`, `127.0.0.1:8443`, `[::1]:8443`); no scheme, no path. Rooms are created over HTTPS and
 * joined over a TLS WebSocket at that address.
 */
export type HostAddress = string;

/**
 * A party's public transport key (its `KeygenId`): the 32-byte X25519 public key in base58 (Bitcoin alphabet, no
 * checksum), at most 44 characters. The other parties pass it in their party-key arrays, and as the export id that
 * names the party a full private key is exported to.
 */
export type KeygenId = string;

/**
 * A party's own transport key pair: its 32-byte X25519 secret as 64 hexadecimal characters (the `keypair` of
 * `initKeygen`). Secret.
 */
export type TransportKeypair = string;

/** Hexadecimal text: two digits a byte, no prefix, no separators. The length each argument takes is given with it. */
export type Hex = string;

/**
 * The errors of every networked operation (every function that takes a room id), besides those listed with each: its
 * promise rejects with an `Error` whose message is one of these texts.
 * - Connecting to the relay and waiting for the room: the WebSocket client's own text after the last of its
 *   attempts; "Received an error message from the server: {}" with the relay's refusal (for example "Room not
 *   found": the room id names no room the relay knows); "Socket closed too early"; "Received message from self";
 *   "The operation has timed out" (no room list within 900 seconds: the room did not fill, so a party that never
 *   comes leaves the others waiting that long); "Failed to deserialize message: `{}`"; "Failed to perform
 *   handshake: `{}`" (among others "Failed to perform handshake: `Error while receiving: `The operation has timed
 *   out``": once the room is full the connection waits at most 30 seconds for each next message, so a peer that
 *   never answers the handshake ends it after 30 seconds); "Mismatch between the public keys of the server and the
 *   ones provided" (the room's parties are not the ones this party was given: a party named by a `KeygenId` it no
 *   longer holds, or another room).
 * - During the protocol: "Executor Failed: `{}`" around a protocol step's or a peer's fault; "The executor manager
 *   failed"; "Failed joining a task: `{}`"; "Relay plugin Failed: `{}`"; "Received an unexpected version: {}";
 *   "Another party uses a deprecated version: {}"; "invalid number of parties: {} (must be between 1..={})".
 * - "End-to-end decryption failed", then on two more lines "Hint: This is caused due to mismatched parameters
 *   among parties, such as:" and the list of parameters: the parties did not pass the same values.
 * - Any of these may end with ", manager error: {}" and the error that ended the session's message routing.
 */
export type NetworkedOperationError = Error;

/** An uncompressed SEC1 secp256k1 public key (04, X, Y): 130 lower-case hexadecimal characters. */
export type Secp256k1Pubkey = string;
/** A secp256k1 private key, 32 bytes big-endian: 64 lower-case hexadecimal characters. Secret. */
export type Secp256k1PrivateKey = string;
/**
 * An ECDSA signature as lower-case hex, 130 + 2·d characters: r (64), s (64, low-s), v = recovery id + 27 (2), then
 * the d-byte DER encoding of (r, s).
 */
export type EcdsaSignature = string;
/** An Ed25519 public key, the compressed Edwards point (RFC 8032): 64 lower-case hexadecimal characters. */
export type Ed25519Pubkey = string;
/** An RFC 8032 Ed25519 signature, R then S: 128 lower-case hexadecimal characters. */
export type Ed25519Signature = string;
/** An Ed25519 signing scalar, 32 bytes little-endian: 64 lower-case hexadecimal characters. Secret. */
export type Ed25519Scalar = string;
/**
 * A whole exportable Ed25519 key: the 32-byte RFC 8032 seed (the standard private key), then its 32-byte public key:
 * 128 lower-case hexadecimal characters. Secret.
 */
export type Ed25519SeedAndPubkey = string;
/** An sr25519 public key, the compressed Ristretto point: 64 lower-case hexadecimal characters. */
export type Sr25519Pubkey = string;
/** An sr25519 signature (the "substrate" context, with its marker bit): 128 lower-case hexadecimal characters. */
export type Sr25519Signature = string;
/** An sr25519 private scalar, 32 bytes little-endian: 64 lower-case hexadecimal characters. Secret. */
export type Sr25519Scalar = string;
/** A BIP-340 x-only public key, its X coordinate big-endian: 64 lower-case hexadecimal characters. */
export type XOnlyPubkey = string;
/** A BIP-340 signature: 128 lower-case hexadecimal characters. */
export type Bip340Signature = string;

/**
 * A stored ECDSA share (secp256k1): lower-case hex of the share record (secret). The legacy versions (1 and the
 * older 2) are accepted as input and brought to the current one; operations return the current one.
 */
export type EcdsaShare = string;
/** A stored Ed25519 share: lower-case hex of the share record (secret). Legacy versions are accepted as input. */
export type Ed25519Share = string;
/** A stored exportable-Ed25519 share: lower-case hex of the share record (secret). */
export type ExportableEd25519Share = string;
/** A stored sr25519 share: lower-case hex of the share record, which begins with the text "sr25519" (secret). */
export type Sr25519Share = string;
/** A stored BIP-340 share: lower-case hex of the share record, which begins with the text "bip340" (secret). */
export type Bip340Share = string;

/**
 * A secp256k1 extended public key (BIP-32): Base58Check of the 78-byte record with version 04 88 B2 1E, so the text
 * begins with "xpub" (111 characters). The key it holds is the compressed public key.
 */
export type Xpub = string;
/**
 * A secp256k1 extended private key (BIP-32): Base58Check of the 78-byte record with version 04 88 AD E4, so the
 * text begins with "xprv" (at most 112 characters). Secret.
 */
export type Xprv = string;
/**
 * An Ed25519 extended public key: Base58Check of a 78-byte record laid out as an xpub's, with version 04 20 BD 3A
 * and the compressed Edwards point after a 0x00 byte; the text begins with "spub" and has 111 characters.
 */
export type Spub = string;
/**
 * An Ed25519 extended private key: Base58Check of a 78-byte record with version 04 20 B9 00 and the signing
 * scalar (32 bytes little-endian) after a 0x00 byte; the text begins with "sprv" and has 111 characters. Secret.
 */
export type Sprv = string;

/**
 * A derivation path of secp256k1 and Ed25519 keys: unsigned 32-bit indexes, applied in order. Only non-hardened
 * indexes (below 2^31) derive, since the key is derived from its public half; `[]` is the key itself.
 */
export type DerivationPath = number[];

/**
 * An sr25519 derivation path: soft junctions, applied in order. A junction of decimal digits is taken as that
 * number, any other text as its UTF-8 bytes; a junction that begins with "/" (a hard one) is refused, and so is one
 * that is not well-formed UTF-16 (a lone surrogate, which has no UTF-8 form). `[]` is the key itself.
 */
export type JunctionPath = string[];

// ---- Result objects ----------------------------------------------------------------------------------------------

/** The result of `initKeygen`. */
export interface KeygenInitResult {
  /** The public key, the party's `KeygenId`: base58 of 32 bytes. Give it to the other parties. */
  pubkey: KeygenId;
  /** The key pair: the X25519 secret as 64 lower-case hexadecimal characters. Secret: keep it for later calls. */
  keypair: TransportKeypair;
}

/** A new ECDSA share, from key generation, refresh, reshare or import. */
export interface EcdsaShareResult {
  /** The group public key, uncompressed SEC1 (04, X, Y): 130 lower-case hexadecimal characters. */
  pubkey: Secp256k1Pubkey;
  /** This party's new stored share (secret): keep it, and pass it to the functions that take a share. */
  secret_share: EcdsaShare;
}

/** A new Ed25519 share, from key generation, refresh, reshare or import. */
export interface Ed25519ShareResult {
  /** The group public key, the compressed Edwards point: 64 lower-case hexadecimal characters. */
  pubkey: Ed25519Pubkey;
  /** This party's new stored share (secret). */
  secret_share: Ed25519Share;
}

/** A new exportable-Ed25519 share, from key sampling and receipt, refresh, reshare or import. */
export interface ExportableEd25519ShareResult {
  /** The group public key, the compressed Edwards point: 64 lower-case hexadecimal characters. */
  pubkey: Ed25519Pubkey;
  /** This party's new stored share (secret). */
  secret_share: ExportableEd25519Share;
}

/** A new sr25519 share, from key generation, refresh, reshare or import. */
export interface Sr25519ShareResult {
  /** The group public key, the compressed Ristretto point: 64 lower-case hexadecimal characters. */
  pubkey: Sr25519Pubkey;
  /** This party's new stored share (secret). */
  secret_share: Sr25519Share;
}

/** A new BIP-340 share, from key generation, refresh, reshare or import. */
export interface Bip340ShareResult {
  /** The x-only group public key (its X coordinate, 32 bytes big-endian): 64 lower-case hexadecimal characters. */
  pubkey: XOnlyPubkey;
  /** This party's new stored share (secret). */
  secret_share: Bip340Share;
}

// ---- Transport keys and rooms ------------------------------------------------------------------------------------

/**
 * Makes a new long-term X25519 transport key pair for this party. Hand `pubkey` (its `KeygenId`) to the other
 * parties, who pass it in their party-key arrays; keep `keypair` secret and pass it back as this party's own key
 * pair. Arguments are ignored.
 *
 * Never rejects.
 *
 * @returns A promise of the key pair: `pubkey` in base58, `keypair` as 64 hexadecimal characters.
 * @example
 * const me = await keldo.initKeygen();
 * // Hand me.pubkey to the other parties; keep me.keypair secret.
 */
export function initKeygen(): Promise<KeygenInitResult>;

/**
 * Asks the relay server for a new room for `n` parties, over HTTPS (retried with back-off on server errors; the
 * proxy variables are honoured). Every party of one operation then passes the room id to its export.
 *
 * Rejects with "Failed creating a room: `{}`" around the request's error ("Failed connecting to server: `{}`",
 * "Failed parsing UUID response: `{}`", "Invalid URI scheme: `{}`").
 *
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param n the number of parties: an integer from 1 to 8192.
 * @param token the bearer token of the request, sent as "Bearer " and the token; any string, the empty one
 *   included.
 * @returns A promise of the room id: 32 lower-case hexadecimal characters.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid host address: {}" with "empty string", "invalid uri character" or "invalid authority";
 *   "Invalid number of parties: {}".
 * @example
 * const roomId = await keldo.createRoom('relay.example.com', 3, accessToken);
 * // Hand roomId to the other two parties of the operation.
 */
export function createRoom(host: HostAddress, n: number, token: string): Promise<RoomId>;

// ---- ECDSA over secp256k1 ----------------------------------------------------------------------------------------

/**
 * The `KeygenId` of the transport key held in this ECDSA share: what the other parties pass as `exportId` to
 * `ecdsaExportFullPrivateKey` to export the key to this party. It changes with every refresh, reshare or import.
 *
 * Never rejects.
 *
 * @param share this party's stored ECDSA share (the `secret_share` of an earlier result; secret).
 * @returns A promise of the `KeygenId` in base58 (at most 44 characters).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}".
 */
export function ecdsaGetExportID(share: EcdsaShare): Promise<KeygenId>;

/**
 * Generates a new ECDSA key jointly with the other parties (distributed key generation): no party ever holds the
 * whole private key. All n parties call it in one room with the same n and t.
 *
 * Rejects with "Executor Failed: `The threshold Is bigger than the number of parties`" (t > n); "Invalid number of
 * parties: expected {}, got {}" (the room holds another number of parties than n); "End-to-end decryption failed"
 * (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a protocol step
 * failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param n the number of parties: an integer from 1 to 8192.
 * @param t the threshold, the number of parties needed to sign: an integer from 1 to 8192, at most the number of
 *   parties of the new key.
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the other parties' `KeygenId`s (each one's `initKeygen` `pubkey`), exactly n − 1 of them, not
 *   this party's own; a key given twice counts once.
 * @returns A promise of this party's new share and the group public key.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid keypair length, expected 64 hex chars, found:
 *   {}"; "Invalid hex encoding"; "Invalid keypair: {}"; "Invalid bs58 encoding: {}"; "Invalid key length, expected
 *   32 bytes, found: {}"; "Invalid key: {}"; "Received {} valid keygen ids, must be {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 * @example
 * // Each of the three parties, with its own key pair and the others' KeygenIds:
 * const { pubkey, secret_share } = await keldo.ecdsaKeygen(roomId, host, 3, 2, me.keypair, others);
 */
export function ecdsaKeygen(
  roomId: RoomId,
  host: HostAddress,
  n: number,
  t: number,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<EcdsaShareResult>;

/**
 * Signs a 32-byte message hash with the ECDSA key derived along `path` (non-hardened BIP-32 derivation from the
 * group key): t holders of the key call it in one room with the same hash and path.
 *
 * Rejects with "The derivation path contains an invalid derivation: `{}`" (the path joined by "/"); "End-to-end
 * decryption failed" (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a
 * protocol step failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param share this party's stored ECDSA share (the `secret_share` of an earlier result; secret).
 * @param messageHash the 32-byte hash to sign: exactly 64 hexadecimal characters.
 * @param path the derivation path: unsigned 32-bit indexes, non-hardened (below 2^31) to derive; `[]` for the key
 *   itself.
 * @returns A promise of the signature as lower-case hex, 130 + 2·d characters: r (64), s (64, low-s), v = recovery
 *   id + 27 (2), then the d-byte DER encoding of (r, s).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid hex encoding"; "Invalid secret share: {}"; "Invalid Hex length, expected 64 hex
 *   chars, found: {}"; "{} is not a valid uint32".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 * @example
 * // Two holders of a 2-of-3 key, each with its own share, in a room created for 2:
 * const signature = await keldo.ecdsaSign(roomId, host, share, sha256Hex, [0, 1]);
 * const [r, s, v] = [signature.slice(0, 64), signature.slice(64, 128), signature.slice(128, 130)];
 * const key = await keldo.ecdsaDerivePubkey(share, [0, 1]); // the key it verifies under
 */
export function ecdsaSign(
  roomId: RoomId,
  host: HostAddress,
  share: EcdsaShare,
  messageHash: Hex,
  path: DerivationPath,
): Promise<EcdsaSignature>;

/**
 * Refreshes the ECDSA key's shares: every holder of the key calls it in one room and gets a new share of the same
 * key (same group public key) and a new transport key pair; the old shares stop working together with the new ones.
 * Every one of the key's n holders takes part: a holder that does not come leaves the others waiting until the
 * relay's deadline (900 seconds).
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * key's n: a refresh needs every holder of the key, in a room created for all n); "End-to-end decryption failed"
 * (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a protocol step
 * failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param share this party's stored ECDSA share (the `secret_share` of an earlier result; secret).
 * @returns A promise of the new share (the same `pubkey`).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid hex encoding"; "Invalid secret share: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 * @example
 * // Every holder of the key, in a room created for all n of them:
 * const { secret_share: newShare } = await keldo.ecdsaRefresh(roomId, host, share);
 * const myId = await keldo.ecdsaGetExportID(newShare); // this holder's KeygenId from now on
 */
export function ecdsaRefresh(roomId: RoomId, host: HostAddress, share: EcdsaShare): Promise<EcdsaShareResult>;

/**
 * Joins a reshare of an existing ECDSA key as a party that holds no share of it yet. The parties that keep the key
 * call `ecdsaReshareRemainingParty` in the same room; at the end every party of the new set holds a share of the
 * same key for the new set and threshold.
 *
 * Rejects with "Current party missing in remaining parties, transport key: `{}`" (this party's own `KeygenId` is
 * not in `partyPubkeys`); "Invalid number of parties: expected {}, got {}" (the room holds another number of
 * parties than the new party set); "Public key and chaincode synchronization failed"; "End-to-end decryption
 * failed" (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a protocol
 * step failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param n a party count: checked like `t` (an integer from 1 to 8192), then ignored; the operation counts the new
 *   party set itself.
 * @param t the threshold of the new sharing: an integer from 1 to 8192, at most the number of parties of the new
 *   key.
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the `KeygenId` of every party of the new party set, this party's own included; a key given
 *   twice counts once.
 * @returns A promise of this party's new share of the existing key.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid keypair length, expected 64 hex chars, found:
 *   {}"; "Invalid hex encoding"; "Invalid keypair: {}"; "Invalid bs58 encoding: {}"; "Invalid key length, expected
 *   32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function ecdsaReshareNewParty(
  roomId: RoomId,
  host: HostAddress,
  n: number,
  t: number,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<EcdsaShareResult>;

/**
 * Takes part in a reshare of the ECDSA key as a party that holds a share of it: moves the key to the new party set
 * (`partyPubkeys`) with the new threshold `t`, keeping its public key. Parties new to the key call
 * `ecdsaReshareNewParty` in the same room.
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * new party set); "Insufficient number of remaining parties for reshare: `{}`, need at least `{}`"; "Current party
 * missing in remaining parties, transport key: `{}`"; "Public key and chaincode synchronization failed";
 * "End-to-end decryption failed" (three lines with a hint: the parties passed different parameters); "Executor
 * Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which); the errors of every
 * networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param t the threshold of the new sharing: an integer from 1 to 8192, at most the number of parties of the new
 *   key.
 * @param share this party's stored ECDSA share (the `secret_share` of an earlier result; secret).
 * @param partyPubkeys the `KeygenId` of every party of the new party set, this party's own included; a key given
 *   twice counts once.
 * @returns A promise of this party's new share (the same `pubkey`).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid hex encoding"; "Invalid secret share: {}";
 *   "Invalid bs58 encoding: {}"; "Invalid key length, expected 32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 * @example
 * // The new set: holders named by their current KeygenIds, and a newcomer by its initKeygen pubkey.
 * const newParties = [idOfHolder1, idOfHolder2, newcomer.pubkey]; // each holder's ecdsaGetExportID(share)
 * // A holder that stays:
 * const kept = await keldo.ecdsaReshareRemainingParty(roomId, host, 2, share, newParties);
 * // The newcomer, in the same room (created for the 3 parties of the new set):
 * const joined = await keldo.ecdsaReshareNewParty(roomId, host, 3, 2, newcomer.keypair, newParties);
 */
export function ecdsaReshareRemainingParty(
  roomId: RoomId,
  host: HostAddress,
  t: number,
  share: EcdsaShare,
  partyPubkeys: KeygenId[],
): Promise<EcdsaShareResult>;

/**
 * The ECDSA public key derived from the group key along `path` (non-hardened BIP-32): the key `ecdsaSign` signs
 * with for that path.
 *
 * Rejects with "The derivation path contains an invalid derivation: `{}`" (the path joined by "/"). Also rejects
 * with "Executor Failed: `Invalid Compressed AffinePoint`" (a legacy record whose group key is the point at
 * infinity) or "invalid number of parties: {} (must be between 1..={})" (a legacy record whose counts exceed 8192):
 * legacy records that cannot be brought to the current form.
 *
 * @param share this party's stored ECDSA share (the `secret_share` of an earlier result; secret).
 * @param path the derivation path: unsigned 32-bit indexes, non-hardened (below 2^31) to derive; `[]` for the key
 *   itself.
 * @returns A promise of the uncompressed SEC1 public key (04, X, Y) as 130 lower-case hexadecimal characters.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}"; "{} is not a valid uint32".
 */
export function ecdsaDerivePubkey(share: EcdsaShare, path: DerivationPath): Promise<Secp256k1Pubkey>;

/**
 * The extended public key of the ECDSA group key: depth 0, the share's chain code. Standard BIP-32 tools derive the
 * same public keys from it as `ecdsaDerivePubkey`.
 *
 * Rejects with "Executor Failed: `Invalid Compressed AffinePoint`" (a legacy record whose group key is the point at
 * infinity) or "invalid number of parties: {} (must be between 1..={})" (a legacy record whose counts exceed 8192):
 * legacy records that cannot be brought to the current form.
 *
 * @param share this party's stored ECDSA share (the `secret_share` of an earlier result; secret).
 * @returns A promise of the xpub text ("xpub…").
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}".
 */
export function ecdsaGetXpub(share: EcdsaShare): Promise<Xpub>;

/**
 * The public key derived from an xpub along `path` (non-hardened BIP-32), without any share.
 *
 * Rejects with "Invalid derivation path".
 *
 * @param xpub an extended public key text ("xpub…"), such as `…GetXpub` resolves with.
 * @param path the derivation path: unsigned 32-bit indexes, non-hardened (below 2^31) to derive; `[]` for the key
 *   itself.
 * @returns A promise of the uncompressed SEC1 public key (04, X, Y) as 130 lower-case hexadecimal characters.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid Xpub base58 encoding: {}"; "Invalid Xpub length, expected: {}, found: {}"; "Invalid Xpub
 *   version, expected: {}, found: {}"; "Invalid public key: {}"; "{} is not a valid uint32".
 */
export function ecdsaDerivePubkeyFromXpub(xpub: Xpub, path: DerivationPath): Promise<Secp256k1Pubkey>;

/**
 * Exports the whole ECDSA private key to one party: t holders of the key, that party among them, call it in one
 * room with the same `exportId`; only the party whose `KeygenId` that is receives the key, and no other party
 * learns it. The key leaves the threshold protection for good.
 *
 * Rejects with "The provided public key(`{}`) doesn't exist in the party list" (`exportId` names no party of the
 * key); "End-to-end decryption failed" (three lines with a hint: the parties passed different parameters);
 * "Executor Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which); the errors of
 * every networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param share this party's stored ECDSA share (the `secret_share` of an earlier result; secret).
 * @param exportId the `KeygenId` of the party that receives the key: what that party's `…GetExportID` resolves
 *   with.
 * @returns A promise of the extended private key text ("xprv…", depth 0) on the receiving party; `undefined` on
 *   every other party.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid hex encoding"; "Invalid secret share: {}"; "Invalid bs58 encoding: {}"; "Invalid
 *   key length, expected 32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 * @example
 * // t holders, the receiving one among them; each passes the receiver's ecdsaGetExportID(share):
 * const xprv = await keldo.ecdsaExportFullPrivateKey(roomId, host, share, receiverId);
 * // xprv is the key text on the receiver, undefined on the others.
 */
export function ecdsaExportFullPrivateKey(
  roomId: RoomId,
  host: HostAddress,
  share: EcdsaShare,
  exportId: KeygenId,
): Promise<Xprv | undefined>;

/**
 * Rebuilds the whole ECDSA private key from stored shares handed to it, without any network.
 *
 * Rejects with "Duplicate secret shares, some of the secret shares provided are the same share."; "Executor Failed:
 * `{}`" around the reconstruction's error (too few shares, shares of different keys, "The private key is invalid").
 *
 * @param shares stored ECDSA shares of one key, at least its threshold of them, each once (secret).
 * @returns A promise of the extended private key text ("xprv…", depth 0).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}".
 */
export function ecdsaOfflineExportFullPrivateKey(shares: EcdsaShare[]): Promise<Xprv>;

/**
 * The private key derived from an xprv (such as the full-key exports give) along `path` (non-hardened BIP-32).
 *
 * Rejects with "Executor Failed: `{}`" around the xprv text's fault: "Invalid base58 encoding: {}", "Invalid
 * decoded xpriv length, expected 78 bytes, got {}", "Invalid version: {}, expected: {}" or "The encoded private key
 * is invalid"; "Invalid derivation path".
 *
 * @param extendedPrivateKey an extended private key text ("xprv…", secret); it is parsed when the promise settles,
 *   so its faults reject.
 * @param path the derivation path: unsigned 32-bit indexes, non-hardened (below 2^31) to derive; `[]` for the key
 *   itself.
 * @returns A promise of the derived secp256k1 private key, 32 bytes big-endian, as 64 lower-case hexadecimal
 *   characters (secret).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "{} is not a valid uint32".
 */
export function ecdsaDerivePrivateKeyFromXpriv(
  extendedPrivateKey: Xprv,
  path: DerivationPath,
): Promise<Secp256k1PrivateKey>;

/**
 * Receives a share of an ECDSA private key that another party imports with `ecdsaImportPrivateKeyImporter` in the
 * same room.
 *
 * Rejects with "Failed joining a task: `{}`" around the threshold's refusal (t greater than the party set);
 * "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the party set of
 * the import); "End-to-end decryption failed" (three lines with a hint: the parties passed different parameters);
 * "Executor Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which); the errors of
 * every networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param t the threshold, the number of parties needed to sign: an integer from 1 to 8192, at most the number of
 *   parties of the new key.
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the `KeygenId` of every party of the import, the importer's included (this party's own may be
 *   given or left out); a key given twice counts once. Every party of the import names the same set.
 * @returns A promise of this party's share of the imported key.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid keypair length, expected 64 hex chars, found:
 *   {}"; "Invalid hex encoding"; "Invalid keypair: {}"; "Invalid bs58 encoding: {}"; "Invalid key length, expected
 *   32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function ecdsaImportPrivateKeyRecipient(
  roomId: RoomId,
  host: HostAddress,
  t: number,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<EcdsaShareResult>;

/**
 * Imports an existing ECDSA private key into a new sharing: the importer, who holds the key, calls this; the
 * receiving parties call `ecdsaImportPrivateKeyRecipient` in the same room. At the end every party of the room, the
 * importer included, holds a share of the key with threshold t.
 *
 * Rejects with "Failed joining a task: `{}`" around the threshold's refusal (t greater than the party set);
 * "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the party set of
 * the import); "Received an error from new_full_private_key" (the private key is not a valid key); "End-to-end
 * decryption failed" (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a
 * protocol step failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param t the threshold, the number of parties needed to sign: an integer from 1 to 8192, at most the number of
 *   parties of the new key.
 * @param privateKey the secp256k1 private key, 32 bytes big-endian, nonzero and below the group order (64
 *   hexadecimal characters; secret).
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the `KeygenId`s of the parties that receive the key (this party's own may be given or left
 *   out: the importer is always one of the party set); a key given twice counts once.
 * @returns A promise of this party's share of the imported key (its `pubkey` is the imported key's public key).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid Hex length, expected 64 hex chars, found: {}";
 *   "Invalid hex encoding"; "Invalid keypair length, expected 64 hex chars, found: {}"; "Invalid keypair: {}";
 *   "Invalid bs58 encoding: {}"; "Invalid key length, expected 32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 * @example
 * // The importer and two recipients, in a room created for 3; all pass the same three KeygenIds.
 * const parties = [importer.pubkey, recipient1.pubkey, recipient2.pubkey];
 * const mine = await keldo.ecdsaImportPrivateKeyImporter(roomId, host, 2, keyHex, importer.keypair, parties);
 * // Each recipient:
 * const theirs = await keldo.ecdsaImportPrivateKeyRecipient(roomId, host, 2, recipient1.keypair, parties);
 */
export function ecdsaImportPrivateKeyImporter(
  roomId: RoomId,
  host: HostAddress,
  t: number,
  privateKey: Hex,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<EcdsaShareResult>;

// ---- Ed25519 (threshold FROST keys with a chain code for derivation) ---------------------------------------------

/**
 * The `KeygenId` of the transport key held in this Ed25519 share: what the other parties pass as `exportId` to
 * `ed25519ExportFullPrivateKey` to export the key to this party. It changes with every refresh, reshare or import.
 *
 * Never rejects.
 *
 * @param share this party's stored Ed25519 share (the `secret_share` of an earlier result; secret).
 * @returns A promise of the `KeygenId` in base58 (at most 44 characters).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}".
 */
export function ed25519GetExportID(share: Ed25519Share): Promise<KeygenId>;

/**
 * Generates a new Ed25519 key jointly with the other parties (distributed key generation): no party ever holds the
 * whole private key. All n parties call it in one room with the same n and t.
 *
 * Rejects with "Executor Failed: `The threshold Is bigger than the number of parties`" (t > n); "Invalid number of
 * parties: expected {}, got {}" (the room holds another number of parties than n); "End-to-end decryption failed"
 * (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a protocol step
 * failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param n the number of parties: an integer from 1 to 8192.
 * @param t the threshold, the number of parties needed to sign: an integer from 1 to 8192, at most the number of
 *   parties of the new key.
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the other parties' `KeygenId`s (each one's `initKeygen` `pubkey`), exactly n − 1 of them, not
 *   this party's own; a key given twice counts once.
 * @returns A promise of this party's new share and the group public key.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid keypair length, expected 64 hex chars, found:
 *   {}"; "Invalid hex encoding"; "Invalid keypair: {}"; "Invalid bs58 encoding: {}"; "Invalid key length, expected
 *   32 bytes, found: {}"; "Invalid key: {}"; "Received {} valid keygen ids, must be {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 * @example
 * const { pubkey, secret_share } = await keldo.ed25519Keygen(roomId, host, 3, 2, me.keypair, others);
 */
export function ed25519Keygen(
  roomId: RoomId,
  host: HostAddress,
  n: number,
  t: number,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<Ed25519ShareResult>;

/**
 * Makes an Ed25519 (RFC 8032) signature of `message` with the key derived along `path` from the group key: t
 * holders of the key call it in one room with the same message and path.
 *
 * Rejects with "The derivation path contains an invalid derivation: `{}`" (the path joined by "/"); "End-to-end
 * decryption failed" (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a
 * protocol step failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param share this party's stored Ed25519 share (the `secret_share` of an earlier result; secret).
 * @param message the message to sign: hexadecimal of any even length, the empty string included.
 * @param path the derivation path: unsigned 32-bit indexes, non-hardened (below 2^31) to derive; `[]` for the key
 *   itself.
 * @returns A promise of the 64-byte signature as 128 lower-case hexadecimal characters.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid hex encoding"; "Invalid secret share: {}"; "{} is not a valid uint32".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 * @example
 * const signature = await keldo.ed25519Sign(roomId, host, share, messageHex, [0]);
 * const key = await keldo.ed25519DerivePubkey(share, [0]); // RFC 8032 verifies it under this key
 */
export function ed25519Sign(
  roomId: RoomId,
  host: HostAddress,
  share: Ed25519Share,
  message: Hex,
  path: DerivationPath,
): Promise<Ed25519Signature>;

/**
 * Refreshes the Ed25519 key's shares: every holder of the key calls it in one room and gets a new share of the same
 * key (same group public key) and a new transport key pair; the old shares stop working together with the new ones.
 * Every one of the key's n holders takes part: a holder that does not come leaves the others waiting until the
 * relay's deadline (900 seconds).
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * key's n: a refresh needs every holder of the key, in a room created for all n); "End-to-end decryption failed"
 * (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a protocol step
 * failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param share this party's stored Ed25519 share (the `secret_share` of an earlier result; secret).
 * @returns A promise of the new share (the same `pubkey`).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid hex encoding"; "Invalid secret share: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function ed25519Refresh(roomId: RoomId, host: HostAddress, share: Ed25519Share): Promise<Ed25519ShareResult>;

/**
 * Joins a reshare of an existing Ed25519 key as a party that holds no share of it yet. The parties that keep the
 * key call `ed25519ReshareRemainingParty` in the same room; at the end every party of the new set holds a share of
 * the same key for the new set and threshold.
 *
 * Rejects with "Current party missing in remaining parties, transport key: `{}`" (this party's own `KeygenId` is
 * not in `partyPubkeys`); "Invalid number of parties: expected {}, got {}" (the room holds another number of
 * parties than the new party set); "Public key and chaincode synchronization failed"; "End-to-end decryption
 * failed" (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a protocol
 * step failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param n a party count: checked like `t` (an integer from 1 to 8192), then ignored; the operation counts the new
 *   party set itself.
 * @param t the threshold of the new sharing: an integer from 1 to 8192, at most the number of parties of the new
 *   key.
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the `KeygenId` of every party of the new party set, this party's own included; a key given
 *   twice counts once.
 * @returns A promise of this party's new share of the existing key.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid keypair length, expected 64 hex chars, found:
 *   {}"; "Invalid hex encoding"; "Invalid keypair: {}"; "Invalid bs58 encoding: {}"; "Invalid key length, expected
 *   32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function ed25519ReshareNewParty(
  roomId: RoomId,
  host: HostAddress,
  n: number,
  t: number,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<Ed25519ShareResult>;

/**
 * Takes part in a reshare of the Ed25519 key as a party that holds a share of it: moves the key to the new party
 * set (`partyPubkeys`) with the new threshold `t`, keeping its public key. Parties new to the key call
 * `ed25519ReshareNewParty` in the same room.
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * new party set); "Insufficient number of remaining parties for reshare: `{}`, need at least `{}`"; "Current party
 * missing in remaining parties, transport key: `{}`"; "Public key and chaincode synchronization failed";
 * "End-to-end decryption failed" (three lines with a hint: the parties passed different parameters); "Executor
 * Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which); the errors of every
 * networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param t the threshold of the new sharing: an integer from 1 to 8192, at most the number of parties of the new
 *   key.
 * @param share this party's stored Ed25519 share (the `secret_share` of an earlier result; secret).
 * @param partyPubkeys the `KeygenId` of every party of the new party set, this party's own included; a key given
 *   twice counts once.
 * @returns A promise of this party's new share (the same `pubkey`).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid hex encoding"; "Invalid secret share: {}";
 *   "Invalid bs58 encoding: {}"; "Invalid key length, expected 32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function ed25519ReshareRemainingParty(
  roomId: RoomId,
  host: HostAddress,
  t: number,
  share: Ed25519Share,
  partyPubkeys: KeygenId[],
): Promise<Ed25519ShareResult>;

/**
 * The Ed25519 public key derived from the group key along `path` (non-hardened): the key `ed25519Sign` signs with
 * for that path.
 *
 * Rejects with "The derivation path contains an invalid derivation: `{}`" (the path joined by "/"). Also rejects
 * with "invalid number of parties: {} (must be between 1..={})" for a legacy record whose counts exceed 8192, which
 * cannot be brought to the current form.
 *
 * @param share this party's stored Ed25519 share (the `secret_share` of an earlier result; secret).
 * @param path the derivation path: unsigned 32-bit indexes, non-hardened (below 2^31) to derive; `[]` for the key
 *   itself.
 * @returns A promise of the compressed Edwards point as 64 lower-case hexadecimal characters.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}"; "{} is not a valid uint32".
 */
export function ed25519DerivePubkey(share: Ed25519Share, path: DerivationPath): Promise<Ed25519Pubkey>;

/**
 * The Ed25519 extended public key of the group key: depth 0, the share's chain code.
 *
 * Rejects with "invalid number of parties: {} (must be between 1..={})" for a legacy record whose counts exceed
 * 8192, which cannot be brought to the current form.
 *
 * @param share this party's stored Ed25519 share (the `secret_share` of an earlier result; secret).
 * @returns A promise of the spub text ("spub…", 111 characters).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}".
 */
export function ed25519GetSpub(share: Ed25519Share): Promise<Spub>;

/**
 * The Ed25519 public key derived from a spub along `path` (non-hardened), without any share.
 *
 * Rejects with "Invalid derivation path".
 *
 * @param spub an Ed25519 extended public key text ("spub…", 111 characters), such as `ed25519GetSpub` resolves
 *   with.
 * @param path the derivation path: unsigned 32-bit indexes, non-hardened (below 2^31) to derive; `[]` for the key
 *   itself.
 * @returns A promise of the compressed Edwards point as 64 lower-case hexadecimal characters.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid Spub base58 encoding: {}"; "Invalid Spub length, expected: {}, found: {}"; "Invalid Spub
 *   version, expected: {}, found: {}"; "Invalid public key: {}"; "{} is not a valid uint32".
 */
export function ed25519DerivePubkeyFromSpub(spub: Spub, path: DerivationPath): Promise<Ed25519Pubkey>;

/**
 * Exports the whole Ed25519 private key to one party: t holders of the key, that party among them, call it in one
 * room with the same `exportId`; only the party whose `KeygenId` that is receives the key, and no other party
 * learns it. The key leaves the threshold protection for good.
 *
 * Rejects with "The provided public key(`{}`) doesn't exist in the party list" (`exportId` names no party of the
 * key); "End-to-end decryption failed" (three lines with a hint: the parties passed different parameters);
 * "Executor Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which); the errors of
 * every networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param share this party's stored Ed25519 share (the `secret_share` of an earlier result; secret).
 * @param exportId the `KeygenId` of the party that receives the key: what that party's `…GetExportID` resolves
 *   with.
 * @returns A promise of the extended private key text ("sprv…", 111 characters) on the receiving party; `undefined`
 *   on every other party.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid hex encoding"; "Invalid secret share: {}"; "Invalid bs58 encoding: {}"; "Invalid
 *   key length, expected 32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function ed25519ExportFullPrivateKey(
  roomId: RoomId,
  host: HostAddress,
  share: Ed25519Share,
  exportId: KeygenId,
): Promise<Sprv | undefined>;

/**
 * Rebuilds the whole Ed25519 private key from stored shares handed to it, without any network.
 *
 * Rejects with "Duplicate secret shares, some of the secret shares provided are the same share."; "Executor Failed:
 * `{}`" around the reconstruction's error (too few shares, shares of different keys, "The private key is invalid").
 *
 * @param shares stored Ed25519 shares of one key, at least its threshold of them, each once (secret).
 * @returns A promise of the extended private key text ("sprv…", 111 characters).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}".
 */
export function ed25519OfflineExportFullPrivateKey(shares: Ed25519Share[]): Promise<Sprv>;

/**
 * The Ed25519 signing scalar derived from an sprv (such as the full-key exports give) along `path` (non-hardened).
 *
 * Rejects with "Executor Failed: `{}`" around the sprv text's fault: "Invalid base58 encoding: {}", "Invalid
 * decoded xpriv length, expected 78 bytes, got {}", "Invalid version: {}, expected: {}" or "The encoded private key
 * is invalid"; "Invalid derivation path: {}" (the path as a bracketed list).
 *
 * @param extendedPrivateKey an Ed25519 extended private key text ("sprv…", 111 characters, secret); it is parsed
 *   when the promise settles, so its faults reject.
 * @param path the derivation path: unsigned 32-bit indexes, non-hardened (below 2^31) to derive; `[]` for the key
 *   itself.
 * @returns A promise of the derived signing scalar, 32 bytes little-endian, as 64 lower-case hexadecimal characters
 *   (secret).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "{} is not a valid uint32".
 */
export function ed25519DerivePrivateKeyFromSpriv(
  extendedPrivateKey: Sprv,
  path: DerivationPath,
): Promise<Ed25519Scalar>;

/**
 * Receives a share of an Ed25519 private key that another party imports with `ed25519ImportPrivateKeyImporter` in
 * the same room.
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * party set of the import); "End-to-end decryption failed" (three lines with a hint: the parties passed different
 * parameters); "Executor Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which);
 * the errors of every networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param t the threshold, the number of parties needed to sign: an integer from 1 to 8192, at most the number of
 *   parties of the new key.
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the `KeygenId` of every party of the import, the importer's included (this party's own may be
 *   given or left out); a key given twice counts once. Every party of the import names the same set.
 * @returns A promise of this party's share of the imported key.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid keypair length, expected 64 hex chars, found:
 *   {}"; "Invalid hex encoding"; "Invalid keypair: {}"; "Invalid bs58 encoding: {}"; "Invalid key length, expected
 *   32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function ed25519ImportPrivateKeyRecipient(
  roomId: RoomId,
  host: HostAddress,
  t: number,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<Ed25519ShareResult>;

/**
 * Imports an existing Ed25519 private key into a new sharing: the importer, who holds the key, calls this; the
 * receiving parties call `ed25519ImportPrivateKeyRecipient` in the same room. At the end every party of the room,
 * the importer included, holds a share of the key with threshold t.
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * party set of the import); "Received an error from new_full_private_key" (the private key is not a valid key);
 * "End-to-end decryption failed" (three lines with a hint: the parties passed different parameters); "Executor
 * Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which); the errors of every
 * networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param t the threshold, the number of parties needed to sign: an integer from 1 to 8192, at most the number of
 *   parties of the new key.
 * @param privateKey the key: the signing scalar (32 bytes little-endian, canonical, not zero) or the RFC 8032 seed,
 *   as `isScalar` says (64 hexadecimal characters; secret).
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the `KeygenId`s of the parties that receive the key (this party's own may be given or left
 *   out: the importer is always one of the party set); a key given twice counts once.
 * @param isScalar `true` when `privateKey` is the signing scalar itself (32 bytes little-endian), `false` when it
 *   is an RFC 8032 seed, which is hashed and clamped into the scalar.
 * @returns A promise of this party's share of the imported key (its `pubkey` is the imported key's public key).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid Hex length, expected 64 hex chars, found: {}";
 *   "Invalid hex encoding"; "Invalid keypair length, expected 64 hex chars, found: {}"; "Invalid keypair: {}";
 *   "Invalid bs58 encoding: {}"; "Invalid key length, expected 32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function ed25519ImportPrivateKeyImporter(
  roomId: RoomId,
  host: HostAddress,
  t: number,
  privateKey: Hex,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
  isScalar: boolean,
): Promise<Ed25519ShareResult>;

// ---- Exportable Ed25519 (the seed is shared too, so the RFC 8032 private key can be exported; no derivation) -----

/**
 * The `KeygenId` of the transport key held in this exportable Ed25519 share: what the other parties pass as
 * `exportId` to `exportableEd25519ExportFullPrivateKey` to export the key to this party. It changes with every
 * refresh, reshare or import.
 *
 * Never rejects.
 *
 * @param share this party's stored exportable Ed25519 share (the `secret_share` of an earlier result; secret).
 * @returns A promise of the `KeygenId` in base58 (at most 44 characters).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}".
 */
export function exportableEd25519GetExportID(share: ExportableEd25519Share): Promise<KeygenId>;

/**
 * Generates a new exportable Ed25519 key as the one party that samples it: the key's 32-byte seed is shared too, so
 * that the standard (RFC 8032) private key can later be exported. Every other party of the room calls
 * `exportableEd25519ReceiveKey` with the same n and t.
 *
 * Rejects with "Executor Failed: `Threshold {} is greater than the number of parties {}`" (t > n; the receiving
 * parties then wait until the relay's deadline); "Invalid number of parties: expected {}, got {}" (the room holds
 * another number of parties than n); "End-to-end decryption failed" (three lines with a hint: the parties passed
 * different parameters); "Executor Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says
 * which); the errors of every networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param n the number of parties: an integer from 1 to 8192.
 * @param t the threshold, the number of parties needed to sign: an integer from 1 to 8192, at most the number of
 *   parties of the new key.
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the other parties' `KeygenId`s (each one's `initKeygen` `pubkey`), exactly n − 1 of them, not
 *   this party's own; a key given twice counts once.
 * @returns A promise of this party's new share and the group public key.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid keypair length, expected 64 hex chars, found:
 *   {}"; "Invalid hex encoding"; "Invalid keypair: {}"; "Invalid bs58 encoding: {}"; "Invalid key length, expected
 *   32 bytes, found: {}"; "Invalid key: {}"; "Received {} valid keygen ids, must be {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 * @example
 * // One party samples the key, the others receive it, in one room:
 * const result = sampler
 *   ? await keldo.exportableEd25519SampleKey(roomId, host, 3, 2, me.keypair, others)
 *   : await keldo.exportableEd25519ReceiveKey(roomId, host, 3, 2, me.keypair, others);
 */
export function exportableEd25519SampleKey(
  roomId: RoomId,
  host: HostAddress,
  n: number,
  t: number,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<ExportableEd25519ShareResult>;

/**
 * Takes part in the generation of a new exportable Ed25519 key as a party that receives a share of the key one
 * other party samples with `exportableEd25519SampleKey` in the same room.
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than n);
 * "End-to-end decryption failed" (three lines with a hint: the parties passed different parameters); "Executor
 * Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which); the errors of every
 * networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param n the number of parties: an integer from 1 to 8192.
 * @param t the threshold, the number of parties needed to sign: an integer from 1 to 8192, at most the number of
 *   parties of the new key.
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the other parties' `KeygenId`s (each one's `initKeygen` `pubkey`), exactly n − 1 of them, not
 *   this party's own; a key given twice counts once.
 * @returns A promise of this party's new share and the group public key.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid keypair length, expected 64 hex chars, found:
 *   {}"; "Invalid hex encoding"; "Invalid keypair: {}"; "Invalid bs58 encoding: {}"; "Invalid key length, expected
 *   32 bytes, found: {}"; "Invalid key: {}"; "Received {} valid keygen ids, must be {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function exportableEd25519ReceiveKey(
  roomId: RoomId,
  host: HostAddress,
  n: number,
  t: number,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<ExportableEd25519ShareResult>;

/**
 * Makes an Ed25519 (RFC 8032) signature of `message` with the exportable key (no derivation): t holders of the key
 * call it in one room with the same message.
 *
 * Rejects with "End-to-end decryption failed" (three lines with a hint: the parties passed different parameters);
 * "Executor Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which); the errors of
 * every networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param share this party's stored exportable Ed25519 share (the `secret_share` of an earlier result; secret).
 * @param message the message to sign: hexadecimal of any even length, the empty string included.
 * @returns A promise of the 64-byte signature as 128 lower-case hexadecimal characters.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid hex encoding"; "Invalid secret share: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 * @example
 * const signature = await keldo.exportableEd25519Sign(roomId, host, share, messageHex);
 */
export function exportableEd25519Sign(
  roomId: RoomId,
  host: HostAddress,
  share: ExportableEd25519Share,
  message: Hex,
): Promise<Ed25519Signature>;

/**
 * Refreshes the exportable Ed25519 key's shares: every holder of the key calls it in one room and gets a new share
 * of the same key (same group public key) and a new transport key pair; the old shares stop working together with
 * the new ones. Every one of the key's n holders takes part: a holder that does not come leaves the others waiting
 * until the relay's deadline (900 seconds).
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * key's n: a refresh needs every holder of the key, in a room created for all n); "End-to-end decryption failed"
 * (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a protocol step
 * failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param share this party's stored exportable Ed25519 share (the `secret_share` of an earlier result; secret).
 * @returns A promise of the new share (the same `pubkey`).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid hex encoding"; "Invalid secret share: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function exportableEd25519Refresh(
  roomId: RoomId,
  host: HostAddress,
  share: ExportableEd25519Share,
): Promise<ExportableEd25519ShareResult>;

/**
 * Joins a reshare of an existing exportable Ed25519 key as a party that holds no share of it yet. The parties that
 * keep the key call `exportableEd25519ReshareRemainingParty` in the same room; at the end every party of the new
 * set holds a share of the same key for the new set and threshold.
 *
 * Rejects with "Current party missing in remaining parties, transport key: `{}`" (this party's own `KeygenId` is
 * not in `partyPubkeys`); "Invalid number of parties: expected {}, got {}" (the room holds another number of
 * parties than the new party set); "Public key and chaincode synchronization failed"; "End-to-end decryption
 * failed" (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a protocol
 * step failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param n a party count: checked like `t` (an integer from 1 to 8192), then ignored; the operation counts the new
 *   party set itself.
 * @param t the threshold of the new sharing: an integer from 1 to 8192, at most the number of parties of the new
 *   key.
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the `KeygenId` of every party of the new party set, this party's own included; a key given
 *   twice counts once.
 * @returns A promise of this party's new share of the existing key.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid keypair length, expected 64 hex chars, found:
 *   {}"; "Invalid hex encoding"; "Invalid keypair: {}"; "Invalid bs58 encoding: {}"; "Invalid key length, expected
 *   32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function exportableEd25519ReshareNewParty(
  roomId: RoomId,
  host: HostAddress,
  n: number,
  t: number,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<ExportableEd25519ShareResult>;

/**
 * Takes part in a reshare of the exportable Ed25519 key as a party that holds a share of it: moves the key to the
 * new party set (`partyPubkeys`) with the new threshold `t`, keeping its public key. Parties new to the key call
 * `exportableEd25519ReshareNewParty` in the same room.
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * new party set); "Insufficient number of remaining parties for reshare: `{}`, need at least `{}`"; "Current party
 * missing in remaining parties, transport key: `{}`"; "Public key and chaincode synchronization failed";
 * "End-to-end decryption failed" (three lines with a hint: the parties passed different parameters); "Executor
 * Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which); the errors of every
 * networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param t the threshold of the new sharing: an integer from 1 to 8192, at most the number of parties of the new
 *   key.
 * @param share this party's stored exportable Ed25519 share (the `secret_share` of an earlier result; secret).
 * @param partyPubkeys the `KeygenId` of every party of the new party set, this party's own included; a key given
 *   twice counts once.
 * @returns A promise of this party's new share (the same `pubkey`).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid hex encoding"; "Invalid secret share: {}";
 *   "Invalid bs58 encoding: {}"; "Invalid key length, expected 32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function exportableEd25519ReshareRemainingParty(
  roomId: RoomId,
  host: HostAddress,
  t: number,
  share: ExportableEd25519Share,
  partyPubkeys: KeygenId[],
): Promise<ExportableEd25519ShareResult>;

/**
 * The Ed25519 group public key of an exportable share.
 *
 * Never rejects.
 *
 * @param share this party's stored exportable Ed25519 share (the `secret_share` of an earlier result; secret).
 * @returns A promise of the compressed Edwards point as 64 lower-case hexadecimal characters.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}".
 */
export function exportableEd25519GetPubkey(share: ExportableEd25519Share): Promise<Ed25519Pubkey>;

/**
 * Exports the whole exportable Ed25519 private key to one party: t holders of the key, that party among them, call
 * it in one room with the same `exportId`; only the party whose `KeygenId` that is receives the key, and no other
 * party learns it. The key leaves the threshold protection for good.
 *
 * Rejects with "The provided public key(`{}`) doesn't exist in the party list" (`exportId` names no party of the
 * key); "End-to-end decryption failed" (three lines with a hint: the parties passed different parameters);
 * "Executor Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which); the errors of
 * every networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param share this party's stored exportable Ed25519 share (the `secret_share` of an earlier result; secret).
 * @param exportId the `KeygenId` of the party that receives the key: what that party's `…GetExportID` resolves
 *   with.
 * @returns A promise of the key as 128 lower-case hexadecimal characters: the 32-byte RFC 8032 seed, then the
 *   32-byte public key, on the receiving party; `undefined` on every other party.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid hex encoding"; "Invalid secret share: {}"; "Invalid bs58 encoding: {}"; "Invalid
 *   key length, expected 32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function exportableEd25519ExportFullPrivateKey(
  roomId: RoomId,
  host: HostAddress,
  share: ExportableEd25519Share,
  exportId: KeygenId,
): Promise<Ed25519SeedAndPubkey | undefined>;

/**
 * Rebuilds the whole exportable Ed25519 private key from stored shares handed to it, without any network.
 *
 * Rejects with "Duplicate secret shares, some of the secret shares provided are the same share."; "Executor Failed:
 * `{}`" around the reconstruction's error (too few shares, shares of different keys, "The private key is invalid").
 *
 * @param shares stored exportable Ed25519 shares of one key, at least its threshold of them, each once (secret).
 * @returns A promise of the key as 128 lower-case hexadecimal characters: the 32-byte RFC 8032 seed, then the
 *   32-byte public key.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}".
 * @example
 * const seedAndKey = await keldo.exportableEd25519OfflineExportFullPrivateKey([share1, share3]);
 * const seed = seedAndKey.slice(0, 64); // the standard Ed25519 private key
 */
export function exportableEd25519OfflineExportFullPrivateKey(
  shares: ExportableEd25519Share[],
): Promise<Ed25519SeedAndPubkey>;

/**
 * Receives a share of an exportable Ed25519 private key that another party imports with
 * `exportableEd25519ImportPrivateKeyImporter` in the same room.
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * party set of the import); "End-to-end decryption failed" (three lines with a hint: the parties passed different
 * parameters); "Executor Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which);
 * the errors of every networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param t the threshold, the number of parties needed to sign: an integer from 1 to 8192, at most the number of
 *   parties of the new key.
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the `KeygenId` of every party of the import, the importer's included (this party's own may be
 *   given or left out); a key given twice counts once. Every party of the import names the same set.
 * @returns A promise of this party's share of the imported key.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid keypair length, expected 64 hex chars, found:
 *   {}"; "Invalid hex encoding"; "Invalid keypair: {}"; "Invalid bs58 encoding: {}"; "Invalid key length, expected
 *   32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function exportableEd25519ImportPrivateKeyRecipient(
  roomId: RoomId,
  host: HostAddress,
  t: number,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<ExportableEd25519ShareResult>;

/**
 * Imports an existing exportable Ed25519 private key into a new sharing: the importer, who holds the key, calls
 * this; the receiving parties call `exportableEd25519ImportPrivateKeyRecipient` in the same room. At the end every
 * party of the room, the importer included, holds a share of the key with threshold t.
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * party set of the import); "Received an error from new_full_private_key" (the private key is not a valid key);
 * "End-to-end decryption failed" (three lines with a hint: the parties passed different parameters); "Executor
 * Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which); the errors of every
 * networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param t the threshold, the number of parties needed to sign: an integer from 1 to 8192, at most the number of
 *   parties of the new key.
 * @param privateKey the key: the 32-byte RFC 8032 seed (64 hexadecimal characters; secret).
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the `KeygenId`s of the parties that receive the key (this party's own may be given or left
 *   out: the importer is always one of the party set); a key given twice counts once.
 * @returns A promise of this party's share of the imported key (its `pubkey` is the imported key's public key).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid Hex length, expected 64 hex chars, found: {}";
 *   "Invalid hex encoding"; "Invalid keypair length, expected 64 hex chars, found: {}"; "Invalid keypair: {}";
 *   "Invalid bs58 encoding: {}"; "Invalid key length, expected 32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function exportableEd25519ImportPrivateKeyImporter(
  roomId: RoomId,
  host: HostAddress,
  t: number,
  privateKey: Hex,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<ExportableEd25519ShareResult>;

// ---- sr25519 (Schnorr over Ristretto25519, soft-junction derivation) ---------------------------------------------

/**
 * The `KeygenId` of the transport key held in this sr25519 share: what the other parties pass as `exportId` to
 * `sr25519ExportFullPrivateKey` to export the key to this party. It changes with every refresh, reshare or import.
 *
 * Never rejects.
 *
 * @param share this party's stored sr25519 share (the `secret_share` of an earlier result; secret).
 * @returns A promise of the `KeygenId` in base58 (at most 44 characters).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}".
 */
export function sr25519GetExportID(share: Sr25519Share): Promise<KeygenId>;

/**
 * Generates a new sr25519 key jointly with the other parties (distributed key generation): no party ever holds the
 * whole private key. All n parties call it in one room with the same n and t.
 *
 * Rejects with "Executor Failed: `The threshold Is bigger than the number of parties`" (t > n); "Invalid number of
 * parties: expected {}, got {}" (the room holds another number of parties than n); "End-to-end decryption failed"
 * (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a protocol step
 * failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param n the number of parties: an integer from 1 to 8192.
 * @param t the threshold, the number of parties needed to sign: an integer from 1 to 8192, at most the number of
 *   parties of the new key.
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the other parties' `KeygenId`s (each one's `initKeygen` `pubkey`), exactly n − 1 of them, not
 *   this party's own; a key given twice counts once.
 * @returns A promise of this party's new share and the group public key.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid keypair length, expected 64 hex chars, found:
 *   {}"; "Invalid hex encoding"; "Invalid keypair: {}"; "Invalid bs58 encoding: {}"; "Invalid key length, expected
 *   32 bytes, found: {}"; "Invalid key: {}"; "Received {} valid keygen ids, must be {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 * @example
 * const { pubkey, secret_share } = await keldo.sr25519Keygen(roomId, host, 3, 2, me.keypair, others);
 */
export function sr25519Keygen(
  roomId: RoomId,
  host: HostAddress,
  n: number,
  t: number,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<Sr25519ShareResult>;

/**
 * Makes an sr25519 (Schnorr over Ristretto25519) signature of `message` with the key derived along the soft
 * junctions of `path`: t holders of the key call it in one room with the same message and path.
 *
 * Rejects with "The derivation path contains an invalid derivation: `{}`" (the path joined by "/"); "End-to-end
 * decryption failed" (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a
 * protocol step failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param share this party's stored sr25519 share (the `secret_share` of an earlier result; secret).
 * @param message the message to sign: hexadecimal of any even length, the empty string included.
 * @param path the derivation path: soft junctions (strings), applied in order; `[]` for the key itself.
 * @returns A promise of the 64-byte signature as 128 lower-case hexadecimal characters.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid hex encoding"; "Invalid secret share: {}".
 *   A junction that is not well-formed UTF-16 (a lone surrogate): "Invalid derivation path, junction is not
 *   well-formed UTF-16".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 * @example
 * const signature = await keldo.sr25519Sign(roomId, host, share, messageHex, ['wallet', '0']);
 * const key = await keldo.sr25519DerivePubkey(share, ['wallet', '0']);
 */
export function sr25519Sign(
  roomId: RoomId,
  host: HostAddress,
  share: Sr25519Share,
  message: Hex,
  path: JunctionPath,
): Promise<Sr25519Signature>;

/**
 * Refreshes the sr25519 key's shares: every holder of the key calls it in one room and gets a new share of the same
 * key (same group public key) and a new transport key pair; the old shares stop working together with the new ones.
 * Every one of the key's n holders takes part: a holder that does not come leaves the others waiting until the
 * relay's deadline (900 seconds).
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * key's n: a refresh needs every holder of the key, in a room created for all n); "End-to-end decryption failed"
 * (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a protocol step
 * failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param share this party's stored sr25519 share (the `secret_share` of an earlier result; secret).
 * @returns A promise of the new share (the same `pubkey`).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid hex encoding"; "Invalid secret share: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function sr25519Refresh(roomId: RoomId, host: HostAddress, share: Sr25519Share): Promise<Sr25519ShareResult>;

/**
 * Joins a reshare of an existing sr25519 key as a party that holds no share of it yet. The parties that keep the
 * key call `sr25519ReshareRemainingParty` in the same room; at the end every party of the new set holds a share of
 * the same key for the new set and threshold.
 *
 * Rejects with "Current party missing in remaining parties, transport key: `{}`" (this party's own `KeygenId` is
 * not in `partyPubkeys`); "Invalid number of parties: expected {}, got {}" (the room holds another number of
 * parties than the new party set); "Public key and chaincode synchronization failed"; "End-to-end decryption
 * failed" (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a protocol
 * step failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param n a party count: checked like `t` (an integer from 1 to 8192), then ignored; the operation counts the new
 *   party set itself.
 * @param t the threshold of the new sharing: an integer from 1 to 8192, at most the number of parties of the new
 *   key.
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the `KeygenId` of every party of the new party set, this party's own included; a key given
 *   twice counts once.
 * @returns A promise of this party's new share of the existing key.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid keypair length, expected 64 hex chars, found:
 *   {}"; "Invalid hex encoding"; "Invalid keypair: {}"; "Invalid bs58 encoding: {}"; "Invalid key length, expected
 *   32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function sr25519ReshareNewParty(
  roomId: RoomId,
  host: HostAddress,
  n: number,
  t: number,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<Sr25519ShareResult>;

/**
 * Takes part in a reshare of the sr25519 key as a party that holds a share of it: moves the key to the new party
 * set (`partyPubkeys`) with the new threshold `t`, keeping its public key. Parties new to the key call
 * `sr25519ReshareNewParty` in the same room.
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * new party set); "Insufficient number of remaining parties for reshare: `{}`, need at least `{}`"; "Current party
 * missing in remaining parties, transport key: `{}`"; "Public key and chaincode synchronization failed";
 * "End-to-end decryption failed" (three lines with a hint: the parties passed different parameters); "Executor
 * Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which); the errors of every
 * networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param t the threshold of the new sharing: an integer from 1 to 8192, at most the number of parties of the new
 *   key.
 * @param share this party's stored sr25519 share (the `secret_share` of an earlier result; secret).
 * @param partyPubkeys the `KeygenId` of every party of the new party set, this party's own included; a key given
 *   twice counts once.
 * @returns A promise of this party's new share (the same `pubkey`).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid hex encoding"; "Invalid secret share: {}";
 *   "Invalid bs58 encoding: {}"; "Invalid key length, expected 32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function sr25519ReshareRemainingParty(
  roomId: RoomId,
  host: HostAddress,
  t: number,
  share: Sr25519Share,
  partyPubkeys: KeygenId[],
): Promise<Sr25519ShareResult>;

/**
 * The sr25519 public key derived from the group key along the soft junctions of `path`: the key `sr25519Sign` signs
 * with for that path. Computed during the call: a refused junction throws.
 *
 * Never rejects: a failure throws during the call.
 *
 * @param share this party's stored sr25519 share (the `secret_share` of an earlier result; secret).
 * @param path the derivation path: soft junctions (strings), applied in order; `[]` for the key itself.
 * @returns A promise of the compressed Ristretto point as 64 lower-case hexadecimal characters.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}"; "The derivation path contains an invalid
 *   derivation: `{}`" (the path joined by "/"), for a hard junction (one that begins with "/").
 *   A junction that is not well-formed UTF-16 (a lone surrogate): "Invalid derivation path, junction is not
 *   well-formed UTF-16".
 */
export function sr25519DerivePubkey(share: Sr25519Share, path: JunctionPath): Promise<Sr25519Pubkey>;

/**
 * The sr25519 group public key of the share. Computed during the call.
 *
 * Never rejects: a failure throws during the call.
 *
 * @param share this party's stored sr25519 share (the `secret_share` of an earlier result; secret).
 * @returns A promise of the compressed Ristretto point as 64 lower-case hexadecimal characters.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}".
 */
export function sr25519GetPubkey(share: Sr25519Share): Promise<Sr25519Pubkey>;

/**
 * The sr25519 public key derived from a public key along the soft junctions of `path`, without any share. Computed
 * during the call: every failure throws.
 *
 * Never rejects: a failure throws during the call.
 *
 * @param pubkey an sr25519 public key: exactly 64 hexadecimal characters of a compressed Ristretto point.
 * @param path the derivation path: soft junctions (strings), applied in order; `[]` for the key itself.
 * @returns A promise of the compressed Ristretto point as 64 lower-case hexadecimal characters.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid Hex encoding for Sr25519 Public key"; "Invalid Sr25519 Public key"; "Invalid derivation
 *   path, hard(starting with '//') derivation junctions are not allowed"; "Invalid derivation path length, {} >
 *   {}".
 *   A junction that is not well-formed UTF-16 (a lone surrogate): "Invalid derivation path, junction is not
 *   well-formed UTF-16".
 */
export function sr25519DerivePubkeyFromPubkey(pubkey: Sr25519Pubkey, path: JunctionPath): Promise<Sr25519Pubkey>;

/**
 * Exports the whole sr25519 private key to one party: t holders of the key, that party among them, call it in one
 * room with the same `exportId`; only the party whose `KeygenId` that is receives the key, and no other party
 * learns it. The key leaves the threshold protection for good.
 *
 * Rejects with "The provided public key(`{}`) doesn't exist in the party list" (`exportId` names no party of the
 * key); "End-to-end decryption failed" (three lines with a hint: the parties passed different parameters);
 * "Executor Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which); the errors of
 * every networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param share this party's stored sr25519 share (the `secret_share` of an earlier result; secret).
 * @param exportId the `KeygenId` of the party that receives the key: what that party's `…GetExportID` resolves
 *   with.
 * @returns A promise of the private scalar as 64 lower-case hexadecimal characters (32 bytes little-endian) on the
 *   receiving party; `undefined` on every other party.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid hex encoding"; "Invalid secret share: {}"; "Invalid bs58 encoding: {}"; "Invalid
 *   key length, expected 32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function sr25519ExportFullPrivateKey(
  roomId: RoomId,
  host: HostAddress,
  share: Sr25519Share,
  exportId: KeygenId,
): Promise<Sr25519Scalar | undefined>;

/**
 * The sr25519 private scalar derived from a private key along the soft junctions of `path`. Computed during the
 * call: every failure throws.
 *
 * Never rejects: a failure throws during the call.
 *
 * @param privateKey the private key: exactly 64 hexadecimal characters (secret), a scalar or a mini secret key as
 *   `isScalar` says.
 * @param path the derivation path: soft junctions (strings), applied in order; `[]` for the key itself.
 * @param isScalar `true` when `privateKey` is the scalar itself (32 bytes little-endian, canonical), `false` when
 *   it is a 32-byte mini secret key, which is expanded into the scalar.
 * @returns A promise of the derived scalar, 32 bytes little-endian, as 64 lower-case hexadecimal characters
 *   (secret).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid Hex length, expected 64 hex chars, found: {}"; "Invalid hex encoding"; "Received an
 *   error from new_full_private_key" (`isScalar` is true and the bytes are not a canonical scalar); "The derivation
 *   path contains an invalid derivation: `{}`" (the path joined by "/").
 *   A junction that is not well-formed UTF-16 (a lone surrogate): "Invalid derivation path, junction is not
 *   well-formed UTF-16".
 */
export function sr25519DerivePrivateKeyFromPrivateKey(
  privateKey: Hex,
  path: JunctionPath,
  isScalar: boolean,
): Promise<Sr25519Scalar>;

/**
 * Rebuilds the whole sr25519 private key from stored shares handed to it, without any network.
 *
 * Rejects with "Duplicate secret shares, some of the secret shares provided are the same share."; "Executor Failed:
 * `{}`" around the reconstruction's error (too few shares, shares of different keys, "The private key is invalid").
 *
 * @param shares stored sr25519 shares of one key, at least its threshold of them, each once (secret).
 * @returns A promise of the private scalar as 64 lower-case hexadecimal characters (32 bytes little-endian).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}".
 */
export function sr25519OfflineExportFullPrivateKey(shares: Sr25519Share[]): Promise<Sr25519Scalar>;

/**
 * Receives a share of an sr25519 private key that another party imports with `sr25519ImportPrivateKeyImporter` in
 * the same room.
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * party set of the import); "End-to-end decryption failed" (three lines with a hint: the parties passed different
 * parameters); "Executor Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which);
 * the errors of every networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param t the threshold, the number of parties needed to sign: an integer from 1 to 8192, at most the number of
 *   parties of the new key.
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the `KeygenId` of every party of the import, the importer's included (this party's own may be
 *   given or left out); a key given twice counts once. Every party of the import names the same set.
 * @returns A promise of this party's share of the imported key.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid keypair length, expected 64 hex chars, found:
 *   {}"; "Invalid hex encoding"; "Invalid keypair: {}"; "Invalid bs58 encoding: {}"; "Invalid key length, expected
 *   32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function sr25519ImportPrivateKeyRecipient(
  roomId: RoomId,
  host: HostAddress,
  t: number,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<Sr25519ShareResult>;

/**
 * Imports an existing sr25519 private key into a new sharing: the importer, who holds the key, calls this; the
 * receiving parties call `sr25519ImportPrivateKeyRecipient` in the same room. At the end every party of the room,
 * the importer included, holds a share of the key with threshold t.
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * party set of the import); "Received an error from new_full_private_key" (the private key is not a valid key);
 * "End-to-end decryption failed" (three lines with a hint: the parties passed different parameters); "Executor
 * Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which); the errors of every
 * networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param t the threshold, the number of parties needed to sign: an integer from 1 to 8192, at most the number of
 *   parties of the new key.
 * @param privateKey the key: the scalar (32 bytes little-endian, canonical) or a mini secret key, as `isScalar`
 *   says (64 hexadecimal characters; secret).
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the `KeygenId`s of the parties that receive the key (this party's own may be given or left
 *   out: the importer is always one of the party set); a key given twice counts once.
 * @param isScalar `true` when `privateKey` is the scalar itself (32 bytes little-endian, canonical), `false` when
 *   it is a 32-byte mini secret key, which is expanded into the scalar.
 * @returns A promise of this party's share of the imported key (its `pubkey` is the imported key's public key).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid Hex length, expected 64 hex chars, found: {}";
 *   "Invalid hex encoding"; "Invalid keypair length, expected 64 hex chars, found: {}"; "Invalid keypair: {}";
 *   "Invalid bs58 encoding: {}"; "Invalid key length, expected 32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function sr25519ImportPrivateKeyImporter(
  roomId: RoomId,
  host: HostAddress,
  t: number,
  privateKey: Hex,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
  isScalar: boolean,
): Promise<Sr25519ShareResult>;

// ---- BIP-340 Schnorr over secp256k1 (keys made by the ECDSA protocols, signatures by FROST) ----------------------

/**
 * The `KeygenId` of the transport key held in this BIP-340 share: what the other parties pass as `exportId` to
 * `bip340ExportFullPrivateKey` to export the key to this party. It changes with every refresh, reshare or import.
 *
 * Never rejects.
 *
 * @param share this party's stored BIP-340 share (the `secret_share` of an earlier result; secret).
 * @returns A promise of the `KeygenId` in base58 (at most 44 characters).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}".
 */
export function bip340GetExportID(share: Bip340Share): Promise<KeygenId>;

/**
 * Generates a new BIP-340 key jointly with the other parties (distributed key generation): no party ever holds the
 * whole private key. All n parties call it in one room with the same n and t.
 *
 * Rejects with "Executor Failed: `The threshold Is bigger than the number of parties`" (t > n); "Invalid number of
 * parties: expected {}, got {}" (the room holds another number of parties than n); "End-to-end decryption failed"
 * (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a protocol step
 * failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param n the number of parties: an integer from 1 to 8192.
 * @param t the threshold, the number of parties needed to sign: an integer from 1 to 8192, at most the number of
 *   parties of the new key.
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the other parties' `KeygenId`s (each one's `initKeygen` `pubkey`), exactly n − 1 of them, not
 *   this party's own; a key given twice counts once.
 * @returns A promise of this party's new share and the group public key.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid keypair length, expected 64 hex chars, found:
 *   {}"; "Invalid hex encoding"; "Invalid keypair: {}"; "Invalid bs58 encoding: {}"; "Invalid key length, expected
 *   32 bytes, found: {}"; "Invalid key: {}"; "Received {} valid keygen ids, must be {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 * @example
 * const { pubkey, secret_share } = await keldo.bip340Keygen(roomId, host, 3, 2, me.keypair, others);
 */
export function bip340Keygen(
  roomId: RoomId,
  host: HostAddress,
  n: number,
  t: number,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<Bip340ShareResult>;

/**
 * The BIP-340 group key tweaked by `tweak` (no derivation): x(P + t·G) with P the group key taken with an even y.
 *
 * Rejects with "The tweak is invalid(either bigger than order or makes the public key the identity
 * point(invalid))".
 *
 * @param share this party's stored BIP-340 share (the `secret_share` of an earlier result; secret).
 * @param tweak the 32-byte tweak: exactly 64 hexadecimal characters (the empty string is refused).
 * @returns A promise of the x-only public key as 64 lower-case hexadecimal characters.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}"; "Invalid Hex length, expected 64 hex chars,
 *   found: {}".
 */
export function bip340TweakedPubkey(share: Bip340Share, tweak: Hex): Promise<XOnlyPubkey>;

/**
 * Makes a BIP-340 Schnorr signature of `message` with the key derived along `path` and then, if given, tweaked by
 * `tweak`: t holders of the key call it in one room with the same message, path and tweak.
 *
 * Rejects with "The derivation path contains an invalid derivation: `{}`" (the path joined by "/"); "The tweak is
 * invalid(either bigger than order or makes the public key the identity point(invalid))"; "End-to-end decryption
 * failed" (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a protocol
 * step failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param share this party's stored BIP-340 share (the `secret_share` of an earlier result; secret).
 * @param message the message to sign: hexadecimal of any even length, the empty string included.
 * @param path the derivation path: unsigned 32-bit indexes, non-hardened (below 2^31) to derive; `[]` for the key
 *   itself.
 * @param tweak a 32-byte BIP-340 tweak as 64 hexadecimal characters, or `''` for none.
 * @returns A promise of the 64-byte signature as 128 lower-case hexadecimal characters.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid hex encoding"; "Invalid secret share: {}"; "{} is not a valid uint32"; "Invalid
 *   Hex length, expected 64 hex chars, found: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 * @example
 * const signature = await keldo.bip340Sign(roomId, host, share, messageHex, [0], tweakHex); // '': no tweak
 * const xOnlyKey = await keldo.bip340DeriveTweakPubkey(share, [0], tweakHex);
 */
export function bip340Sign(
  roomId: RoomId,
  host: HostAddress,
  share: Bip340Share,
  message: Hex,
  path: DerivationPath,
  tweak: Hex,
): Promise<Bip340Signature>;

/**
 * Refreshes the BIP-340 key's shares: every holder of the key calls it in one room and gets a new share of the same
 * key (same group public key) and a new transport key pair; the old shares stop working together with the new ones.
 * Every one of the key's n holders takes part: a holder that does not come leaves the others waiting until the
 * relay's deadline (900 seconds).
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * key's n: a refresh needs every holder of the key, in a room created for all n); "End-to-end decryption failed"
 * (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a protocol step
 * failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param share this party's stored BIP-340 share (the `secret_share` of an earlier result; secret).
 * @returns A promise of the new share (the same `pubkey`).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid hex encoding"; "Invalid secret share: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function bip340Refresh(roomId: RoomId, host: HostAddress, share: Bip340Share): Promise<Bip340ShareResult>;

/**
 * Joins a reshare of an existing BIP-340 key as a party that holds no share of it yet. The parties that keep the
 * key call `bip340ReshareRemainingParty` in the same room; at the end every party of the new set holds a share of
 * the same key for the new set and threshold.
 *
 * Rejects with "Current party missing in remaining parties, transport key: `{}`" (this party's own `KeygenId` is
 * not in `partyPubkeys`); "Invalid number of parties: expected {}, got {}" (the room holds another number of
 * parties than the new party set); "Public key and chaincode synchronization failed"; "End-to-end decryption
 * failed" (three lines with a hint: the parties passed different parameters); "Executor Failed: `{}`" (a protocol
 * step failed or a peer misbehaved; the inner text says which); the errors of every networked operation
 * ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param n a party count: checked like `t` (an integer from 1 to 8192), then ignored; the operation counts the new
 *   party set itself.
 * @param t the threshold of the new sharing: an integer from 1 to 8192, at most the number of parties of the new
 *   key.
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the `KeygenId` of every party of the new party set, this party's own included; a key given
 *   twice counts once.
 * @returns A promise of this party's new share of the existing key.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid keypair length, expected 64 hex chars, found:
 *   {}"; "Invalid hex encoding"; "Invalid keypair: {}"; "Invalid bs58 encoding: {}"; "Invalid key length, expected
 *   32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function bip340ReshareNewParty(
  roomId: RoomId,
  host: HostAddress,
  n: number,
  t: number,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<Bip340ShareResult>;

/**
 * Takes part in a reshare of the BIP-340 key as a party that holds a share of it: moves the key to the new party
 * set (`partyPubkeys`) with the new threshold `t`, keeping its public key. Parties new to the key call
 * `bip340ReshareNewParty` in the same room.
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * new party set); "Insufficient number of remaining parties for reshare: `{}`, need at least `{}`"; "Current party
 * missing in remaining parties, transport key: `{}`"; "Public key and chaincode synchronization failed";
 * "End-to-end decryption failed" (three lines with a hint: the parties passed different parameters); "Executor
 * Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which); the errors of every
 * networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param t the threshold of the new sharing: an integer from 1 to 8192, at most the number of parties of the new
 *   key.
 * @param share this party's stored BIP-340 share (the `secret_share` of an earlier result; secret).
 * @param partyPubkeys the `KeygenId` of every party of the new party set, this party's own included; a key given
 *   twice counts once.
 * @returns A promise of this party's new share (the same `pubkey`).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid hex encoding"; "Invalid secret share: {}";
 *   "Invalid bs58 encoding: {}"; "Invalid key length, expected 32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function bip340ReshareRemainingParty(
  roomId: RoomId,
  host: HostAddress,
  t: number,
  share: Bip340Share,
  partyPubkeys: KeygenId[],
): Promise<Bip340ShareResult>;

/**
 * The BIP-340 key that `bip340Sign` signs with for `path` and `tweak`: the group key derived along `path`
 * (non-hardened BIP-32), then tweaked if `tweak` is not empty.
 *
 * Rejects with "The derivation path contains an invalid derivation: `{}`" (the path joined by "/"); "Invalid
 * tweak".
 *
 * @param share this party's stored BIP-340 share (the `secret_share` of an earlier result; secret).
 * @param path the derivation path: unsigned 32-bit indexes, non-hardened (below 2^31) to derive; `[]` for the key
 *   itself.
 * @param tweak a 32-byte BIP-340 tweak as 64 hexadecimal characters, or `''` for none.
 * @returns A promise of the x-only public key as 64 lower-case hexadecimal characters.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}"; "{} is not a valid uint32"; "Invalid Hex
 *   length, expected 64 hex chars, found: {}".
 */
export function bip340DeriveTweakPubkey(share: Bip340Share, path: DerivationPath, tweak: Hex): Promise<XOnlyPubkey>;

/**
 * The extended public key of the BIP-340 group key: depth 0, the share's chain code, the full compressed key (not
 * x-only).
 *
 * Rejects with "Executor Failed: `Invalid Compressed AffinePoint`" for a record whose group key is the point at
 * infinity.
 *
 * @param share this party's stored BIP-340 share (the `secret_share` of an earlier result; secret).
 * @returns A promise of the xpub text ("xpub…").
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}".
 */
export function bip340GetXpub(share: Bip340Share): Promise<Xpub>;

/**
 * The same key as `bip340DeriveTweakPubkey`, from an xpub instead of a share.
 *
 * Rejects with "Invalid derivation path"; "Invalid tweak".
 *
 * @param xpub an extended public key text ("xpub…"), such as `…GetXpub` resolves with.
 * @param path the derivation path: unsigned 32-bit indexes, non-hardened (below 2^31) to derive; `[]` for the key
 *   itself.
 * @param tweak a 32-byte BIP-340 tweak as 64 hexadecimal characters, or `''` for none.
 * @returns A promise of the x-only public key as 64 lower-case hexadecimal characters.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid Xpub base58 encoding: {}"; "Invalid Xpub length, expected: {}, found: {}"; "Invalid Xpub
 *   version, expected: {}, found: {}"; "Invalid public key: {}"; "{} is not a valid uint32"; "Invalid Hex length,
 *   expected 64 hex chars, found: {}"; "Invalid hex encoding".
 */
export function bip340DeriveTweakPubkeyFromXpub(xpub: Xpub, path: DerivationPath, tweak: Hex): Promise<XOnlyPubkey>;

/**
 * Exports the whole BIP-340 private key to one party: t holders of the key, that party among them, call it in one
 * room with the same `exportId`; only the party whose `KeygenId` that is receives the key, and no other party
 * learns it. The key leaves the threshold protection for good.
 *
 * Rejects with "The provided public key(`{}`) doesn't exist in the party list" (`exportId` names no party of the
 * key); "End-to-end decryption failed" (three lines with a hint: the parties passed different parameters);
 * "Executor Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which); the errors of
 * every networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param share this party's stored BIP-340 share (the `secret_share` of an earlier result; secret).
 * @param exportId the `KeygenId` of the party that receives the key: what that party's `…GetExportID` resolves
 *   with.
 * @returns A promise of the extended private key text ("xprv…", depth 0) on the receiving party; `undefined` on
 *   every other party.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid hex encoding"; "Invalid secret share: {}"; "Invalid bs58 encoding: {}"; "Invalid
 *   key length, expected 32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function bip340ExportFullPrivateKey(
  roomId: RoomId,
  host: HostAddress,
  share: Bip340Share,
  exportId: KeygenId,
): Promise<Xprv | undefined>;

/**
 * Rebuilds the whole BIP-340 private key from stored shares handed to it, without any network.
 *
 * Rejects with "Duplicate secret shares, some of the secret shares provided are the same share."; "Executor Failed:
 * `{}`" around the reconstruction's error (too few shares, shares of different keys, "The private key is invalid").
 *
 * @param shares stored BIP-340 shares of one key, at least its threshold of them, each once (secret).
 * @returns A promise of the extended private key text ("xprv…", depth 0).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Invalid hex encoding"; "Invalid secret share: {}".
 */
export function bip340OfflineExportFullPrivateKey(shares: Bip340Share[]): Promise<Xprv>;

/**
 * The private key derived from an xprv (such as the full-key exports give) along `path` (non-hardened BIP-32).
 *
 * Rejects with "Executor Failed: `{}`" around the xprv text's fault: "Invalid base58 encoding: {}", "Invalid
 * decoded xpriv length, expected 78 bytes, got {}", "Invalid version: {}, expected: {}" or "The encoded private key
 * is invalid"; "Invalid derivation path: {}" (the path as a bracketed list).
 *
 * @param extendedPrivateKey an extended private key text ("xprv…", secret); it is parsed when the promise settles,
 *   so its faults reject.
 * @param path the derivation path: unsigned 32-bit indexes, non-hardened (below 2^31) to derive; `[]` for the key
 *   itself.
 * @returns A promise of the derived secp256k1 private key, 32 bytes big-endian, as 64 lower-case hexadecimal
 *   characters (secret).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "{} is not a valid uint32".
 */
export function bip340DerivePrivateKeyFromXpriv(
  extendedPrivateKey: Xprv,
  path: DerivationPath,
): Promise<Secp256k1PrivateKey>;

/**
 * Receives a share of a BIP-340 private key that another party imports with `bip340ImportPrivateKeyImporter` in the
 * same room.
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * party set of the import); "End-to-end decryption failed" (three lines with a hint: the parties passed different
 * parameters); "Executor Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which);
 * the errors of every networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param t the threshold, the number of parties needed to sign: an integer from 1 to 8192, at most the number of
 *   parties of the new key.
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the `KeygenId` of every party of the import, the importer's included (this party's own may be
 *   given or left out); a key given twice counts once. Every party of the import names the same set.
 * @returns A promise of this party's share of the imported key.
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid keypair length, expected 64 hex chars, found:
 *   {}"; "Invalid hex encoding"; "Invalid keypair: {}"; "Invalid bs58 encoding: {}"; "Invalid key length, expected
 *   32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function bip340ImportPrivateKeyRecipient(
  roomId: RoomId,
  host: HostAddress,
  t: number,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<Bip340ShareResult>;

/**
 * Imports an existing BIP-340 private key into a new sharing: the importer, who holds the key, calls this; the
 * receiving parties call `bip340ImportPrivateKeyRecipient` in the same room. At the end every party of the room,
 * the importer included, holds a share of the key with threshold t.
 *
 * Rejects with "Invalid number of parties: expected {}, got {}" (the room holds another number of parties than the
 * party set of the import); "Received an error from new_full_private_key" (the private key is not a valid key);
 * "End-to-end decryption failed" (three lines with a hint: the parties passed different parameters); "Executor
 * Failed: `{}`" (a protocol step failed or a peer misbehaved; the inner text says which); the errors of every
 * networked operation ({@link NetworkedOperationError}).
 *
 * @param roomId the room, as `createRoom` resolved with: exactly 32 hexadecimal characters.
 * @param host the relay server: a host with an optional port (`relay.example.com`, `127.0.0.1:8443`, `[::1]:8443`),
 *   no scheme and no path.
 * @param t the threshold, the number of parties needed to sign: an integer from 1 to 8192, at most the number of
 *   parties of the new key.
 * @param privateKey the secp256k1 private key, 32 bytes big-endian, nonzero and below the group order (64
 *   hexadecimal characters; secret).
 * @param keypair this party's transport key pair: the `keypair` of its `initKeygen`, 64 hexadecimal characters
 *   (secret).
 * @param partyPubkeys the `KeygenId`s of the parties that receive the key (this party's own may be given or left
 *   out: the importer is always one of the party set); a key given twice counts once.
 * @returns A promise of this party's share of the imported key (its `pubkey` is the imported key's public key).
 * @throws {TypeError} "not enough arguments", or "failed to downcast any to {}" with the type expected (string,
 *   number, boolean or Array), for an argument missing or of another type; no promise is returned.
 * @throws {Error} "Odd number of digits"; "Invalid string length, expected 32 characters, found: {}"; "Invalid
 *   character {} at position {}"; "Invalid host address: {}" with "empty string", "invalid uri character" or
 *   "invalid authority"; "Invalid number of parties: {}"; "Invalid Hex length, expected 64 hex chars, found: {}";
 *   "Invalid hex encoding"; "Invalid keypair length, expected 64 hex chars, found: {}"; "Invalid keypair: {}";
 *   "Invalid bs58 encoding: {}"; "Invalid key length, expected 32 bytes, found: {}"; "Invalid key: {}".
 * @see {@link NetworkedOperationError} for the errors that every networked operation can reject with.
 */
export function bip340ImportPrivateKeyImporter(
  roomId: RoomId,
  host: HostAddress,
  t: number,
  privateKey: Hex,
  keypair: TransportKeypair,
  partyPubkeys: KeygenId[],
): Promise<Bip340ShareResult>;
