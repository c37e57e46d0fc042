import { AuthScreen } from '../auth/ui/AuthScreen';
import { MainScreen } from './MainScreen';
import { useSession } from './hooks';

export function App() {
  const signedIn = useSession((s) => !!s.accessToken);
  return signedIn ? <MainScreen /> : <AuthScreen />;
}
