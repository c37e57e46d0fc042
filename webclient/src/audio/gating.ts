// The outgoing voice is live exactly when the user is not muted and push-to-talk is off or held.

export function voiceOpen(muted: boolean, pttEnabled: boolean, pttPressed: boolean): boolean {
  return !muted && (!pttEnabled || pttPressed);
}
