import { createRoot } from 'react-dom/client';
import { startMainWindow } from './boot/mainWindow';
import { boot } from './boot/start';
import { OverlayView } from './overlay/ui/OverlayView';
import { PointersView } from './overlay/ui/PointersView';
import './overlay/ui/overlay.css';
import { App } from './ui/App';
import { ServicesProvider } from './ui/services';
import './ui/styles.css';

void boot((role, services) => {
  const root = document.getElementById('root');
  if (!root) return;
  // The overlay windows show only their own view, on a transparent page.
  if (role === 'overlay' || role === 'pointers') {
    document.documentElement.classList.add('ct-overlay-window');
    createRoot(root).render(role === 'overlay' ? <OverlayView /> : <PointersView />);
    return;
  }
  if (role !== 'main' || !services) return;
  const main = startMainWindow(services);
  createRoot(root).render(
    <ServicesProvider services={{ ...services, main }}>
      <App />
    </ServicesProvider>,
  );
});
