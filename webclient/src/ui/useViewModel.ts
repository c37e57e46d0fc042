import { useEffect, useState, useSyncExternalStore, type DependencyList } from 'react';
import type { ViewModel } from '../core/viewModel';

const sameDeps = (a: DependencyList, b: DependencyList) =>
  a.length === b.length && a.every((x, i) => Object.is(x, b[i]));

/**
 * Creates a view model for the life of the component (a new one when deps change), starts it once
 * mounted when it has a start(), renders its snapshot and disposes it on unmount.
 */
export function useViewModel<M extends ViewModel<object>>(
  create: () => M,
  deps: DependencyList,
): [M['snapshot'], M] {
  const [model, setModel] = useState(create);
  const [madeFor, setMadeFor] = useState(deps);
  if (!sameDeps(madeFor, deps)) {
    setMadeFor(deps);
    setModel(create());
  }
  useEffect(() => {
    (model as { start?: () => void }).start?.();
    return () => model.dispose();
  }, [model]);
  const snapshot = useSyncExternalStore(model.subscribe, model.getSnapshot);
  return [snapshot, model];
}
