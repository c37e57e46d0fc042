// Which host the client runs in: the desktop program (its command bridge object is on the global
// window object), a phone app (its bridge reports a native platform), or a plain browser.
export type HostKind = 'desktop' | 'phone' | 'browser';
