// What the rest of the window sees of direct calls.
import type { CallController, CallStore } from './controller';

export interface CallWiring {
  store: CallStore;
  controller: CallController;
  /** Calls a user from anywhere (a member's card): opens the conversation and rings. */
  startCall(userId: string): Promise<void>;
  dispose(): void;
}
