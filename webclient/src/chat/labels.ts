// Fixed texts mixed into signatures and key derivation. Every client of the service must use the
// same ones; the version number changes only with an incompatible format.
export const OPERATION_LABEL = 'corvin-tide/op/v1';
export const BOX_KEY_LABEL = 'corvin-tide/box-key/v1';
export const MAILBOX_LABEL = 'corvin-tide/mailbox/v1';
export const KEY_EXCHANGE_LABEL = 'corvin-tide/relay-kx/v1';
export const RELAY_KEY_LABEL = 'corvin-tide/relay-aes/v1';
