import { createRoot } from 'react-dom/client';
import { startMainWindow } from './boot/mainWindow';
import { boot } from './boot/start';
import { App } from './ui/App';
import { ServicesProvider } from './ui/services';
import './ui/styles.css';

void boot((role, services) => {
  const root = document.getElementById('root');
  if (!root) return;
  // The overlay windows get their own views with the voice features; until then they stay empty.
  if (role !== 'main' || !services) return;
  const main = startMainWindow(services);
  createRoot(root).render(
    <ServicesProvider services={{ ...services, main }}>
      <App />
    </ServicesProvider>,
  );
});
